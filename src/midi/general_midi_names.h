#pragma once

#include <string_view>

// The name the General MIDI sound set gives a program of bank 0 on a melodic channel;
// program must be below PROGRAM_COUNT.
std::string_view general_midi_program_name(int program);

// The name of the family of eight programs that program (below PROGRAM_COUNT) belongs to in the
// General MIDI sound set: "Piano" for 0 to 7, "Reed" for 64 to 71, "Sound Effects" for 120 to 127.
std::string_view general_midi_family_name(int program);
