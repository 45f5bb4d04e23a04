/*
 * Resolves the user's INPUT text to an index in the port list, trying the strictest reading first.
 */
#include "platform/linux/midi_inputs/keyboard_port.h"

#include "platform/device_choice.h"

std::optional<std::size_t> keyboard_port_named(const std::vector<keyboard_port>& ports, const std::string& input)
{
    if (input.empty()) {
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (ports[i].keyboard)
                return i;
        return std::nullopt;
    }
    // A number is final: with three ports, 7 gives nullopt and is not tried as part of a name.
    if (const auto number = device_number(input))
        return *number < ports.size() ? std::optional<std::size_t>{*number} : std::nullopt;
    // Exact matches get a pass of their own, so an earlier port that merely contains the text
    // cannot win.
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].address == input || ports[i].name == input)
            return i;
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (name_contains(ports[i].name, input))
            return i;
    return std::nullopt;
}
