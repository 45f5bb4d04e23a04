#include "platform/linux/midi_inputs/jack_keyboard_ports.h"

#include "printable_text.h"

#include <string>

namespace {

// A server holds a few hundred ports at most; a list longer than this is not a real graph's, and
// the rest of it is passed over rather than listed.
constexpr std::size_t MOST_PORTS_LISTED = 4096;

}  // namespace

std::vector<keyboard_port> jack_keyboard_ports(jack_client_t* client)
{
    std::vector<keyboard_port> physical;
    std::vector<keyboard_port> others;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    for (std::size_t i = 0; names != nullptr && names[i] != nullptr && i < MOST_PORTS_LISTED; ++i) {
        jack_port_t* port = jack_port_by_name(client, names[i]);
        if (port == nullptr || jack_port_is_mine(client, port))
            continue;
        const std::string full_name = names[i];
        const bool is_physical = (jack_port_flags(port) & JackPortIsPhysical) != 0;
        (is_physical ? physical : others).push_back({printable(full_name), full_name, is_physical});
    }
    jack_free(names);
    physical.insert(physical.end(), others.begin(), others.end());
    return physical;
}
