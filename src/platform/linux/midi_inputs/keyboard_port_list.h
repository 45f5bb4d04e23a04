#pragma once

#include "platform/linux/midi_inputs/keyboard_port.h"

#include <string>
#include <vector>

// What --inputs shows, a port a line, "N: name", with its address in brackets where the name is
// not it, the one INPUT names marked "(chosen)", or with no INPUT the keyboard --thru takes
// marked "(default)". Names are other programs' text, printed as text.
std::vector<std::string> keyboard_port_lines(const std::vector<keyboard_port>& ports, const std::string& input);

// Writes those lines to standard output, or with no port one line on standard error saying how to
// connect a keyboard. The exit status: 0, or 1 when standard output could not be written.
int list_keyboard_ports(const std::vector<keyboard_port>& ports, const std::string& input);
