#include "platform/linux/midi_inputs/alsa_keyboard_ports.h"

#include "printable_text.h"

#include <string>

namespace {

constexpr unsigned int READ_BY_SUBSCRIPTION = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
// What a keyboard's port declares: a MIDI port of a driver (a USB keyboard, a MIDI interface's
// input) or of a program that plays like one (a virtual keyboard).
constexpr unsigned int KEYBOARD_TYPES = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
// The kernel's snd-seq-dummy: it passes on what others send it, and is played by no one.
constexpr const char* MIDI_THROUGH = "Midi Through";
// PipeWire's bridge between the sequencer and its own graph: what it gives out comes from
// elsewhere, and may be tonestep's own output.
constexpr const char* PIPEWIRE_BRIDGE_PREFIX = "PipeWire-";
constexpr const char* OUR_NAME = "tonestep";

}  // namespace

std::vector<keyboard_port> alsa_keyboard_ports(snd_seq_t* seq)
{
    std::vector<keyboard_port> ports;
    if (seq == nullptr)
        return ports;
    const int own_client = snd_seq_client_id(seq);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        if (number == SND_SEQ_CLIENT_SYSTEM || number == own_client)
            continue;
        const std::string client_name = snd_seq_client_info_get_name(client);
        const bool kernel_client = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT;
        const bool never_a_keyboard = client_name == OUR_NAME || (kernel_client && client_name == MIDI_THROUGH) ||
                                      (!kernel_client && client_name.starts_with(PIPEWIRE_BRIDGE_PREFIX));
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned int capability = snd_seq_port_info_get_capability(port);
            if ((capability & READ_BY_SUBSCRIPTION) != READ_BY_SUBSCRIPTION ||
                (capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
                continue;
            const snd_seq_addr_t address = *snd_seq_port_info_get_addr(port);
            const std::string numbers = std::to_string(address.client) + ":" + std::to_string(address.port);
            keyboard_port found;
            found.name = printable(client_name + ":" + snd_seq_port_info_get_name(port));
            found.address = numbers;
            found.keyboard = !never_a_keyboard && (snd_seq_port_info_get_type(port) & KEYBOARD_TYPES) != 0;
            ports.push_back(std::move(found));
        }
    }
    return ports;
}
