/*
 * Formats the keyboard ports as numbered lines, marking the one keyboard_port_named picks, and
 * prints them.
 */
#include "platform/linux/midi_inputs/keyboard_port_list.h"

#include "printable_text.h"
#include "standard_output.h"
#include "tell_user.h"

#include <cstdio>

std::vector<std::string> keyboard_port_lines(const std::vector<keyboard_port>& ports, const std::string& input)
{
    // When nothing matches this stays nullopt, which equals no index, so no line is marked.
    const std::optional<std::size_t> taken = keyboard_port_named(ports, input);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const keyboard_port& port = ports[i];
        std::string line = std::to_string(i) + ": " + printable(port.name);
        // Port 2 named Keys:Out at 20:0 becomes "2: Keys:Out [20:0]"; an address equal to the name
        // is not repeated.
        if (!port.address.empty() && port.address != port.name)
            line += " [" + printable(port.address) + "]";
        if (taken == i)
            line += input.empty() ? " (default)" : " (chosen)";
        lines.push_back(std::move(line));
    }
    return lines;
}

int list_keyboard_ports(const std::vector<keyboard_port>& ports, const std::string& input)
{
    for (const std::string& line : keyboard_port_lines(ports, input))
        std::printf("%s\n", line.c_str());
    // Checked before the advice, so a failed write returns 1 even for an empty list.
    if (!flush_listing())
        return 1;
    if (ports.empty())
        tell_user("no MIDI input found; plug in a MIDI keyboard, or connect one to tonestep's --thru input by hand");
    return 0;
}
