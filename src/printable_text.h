#pragma once

#include <string>
#include <string_view>

// A name that someone else chose (a SoundFont's preset, another program's MIDI port, a
// driver's device), made safe to print to a terminal: every control character and every byte
// that is no part of valid UTF-8 becomes one '?'. Printable characters, in any script, are kept.
std::string printable(std::string_view name);
