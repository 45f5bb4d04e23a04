#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A name that someone else chose (a SoundFont's preset, another program's MIDI port, a
// driver's device), made safe to print to a terminal: every control character and every byte
// that is no part of valid UTF-8 becomes one '?'. Printable characters, in any script, are kept.
std::string printable(std::string_view name);

// How much of a tone's name a line shows. The name is printed on every tone line, and one of
// megabytes, from a damaged or hostile document, would flood the terminal at each key. The
// longest name any of Ardour's 454 documents gives a tone is 55 characters.
constexpr std::size_t SHOWN_NAME_CHARACTERS = 80;
// Put after a name that has been cut.
constexpr std::string_view CUT_NAME_MARK = "...";

// printable(name), cut after SHOWN_NAME_CHARACTERS characters with CUT_NAME_MARK in place of
// the rest. Costs no more than the part shown, however long the name.
std::string printable_shown_name(std::string_view name);
