#pragma once

#include <filesystem>
#include <vector>

// Those of the General MIDI SoundFonts of Debian's packages that are installed, in the order
// they are tried.
std::vector<std::filesystem::path> installed_general_midi_soundfonts();
