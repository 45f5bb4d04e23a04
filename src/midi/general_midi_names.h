#pragma once

#include <string_view>

// The name the General MIDI sound set gives a program of bank 0 on a melodic channel;
// program must be below PROGRAM_COUNT.
std::string_view general_midi_program_name(int program);
