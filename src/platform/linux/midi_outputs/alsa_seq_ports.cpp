/*
 * Opens a client on the ALSA sequencer, lists the ports there and sorts them into roles, and turns
 * text into a port address. The listing walks each client's ports in turn, gathers the facts of
 * each port and hands them to a role function that asks the sequencer nothing itself. Text becomes
 * an address only if it passes a strict check of its form first. Nothing is kept between calls:
 * what varies comes in through the handle and the arguments.
 */
#include "platform/linux/midi_outputs/alsa_seq_ports.h"

#include <regex>

namespace {

// Types that a port which makes sound of its own declares: a synthesizer, a sampler, or one
// that follows a standard set of sounds such as General MIDI.
constexpr unsigned int SOUNDING_TYPES = SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_SYNTH |
                                        SND_SEQ_PORT_TYPE_DIRECT_SAMPLE | SND_SEQ_PORT_TYPE_SAMPLE |
                                        SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_MIDI_GS |
                                        SND_SEQ_PORT_TYPE_MIDI_XG | SND_SEQ_PORT_TYPE_MIDI_MT32 |
                                        SND_SEQ_PORT_TYPE_MIDI_GM2;
// Types of a port that leads out of the computer, to whatever is plugged in there.
constexpr unsigned int HARDWARE_TYPES = SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
// Both bits are needed: a port that can be written to but not subscribed to is passed over.
constexpr unsigned int TAKES_SUBSCRIPTIONS = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

}  // namespace

alsa_seq_handle open_alsa_sequencer(const char* name)
{
    snd_seq_t* seq = nullptr;
    // Non-blocking, so that reading with nothing waiting returns an error at once; the loop that
    // reads announcements ends on that.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return nullptr;
    snd_seq_set_client_name(seq, name);
    return alsa_seq_handle(seq);
}

// The first test that matches decides, so the order counts: the reasons for passing over come
// before the roles, and our own client is known by its number before names are compared.
alsa_port_role_found alsa_port_role_of(const alsa_port_facts& port, int own_client)
{
    using enum alsa_port_role;
    if (port.client == own_client)
        return {passed_over, "is tonestep's own"};
    if (port.client == SND_SEQ_CLIENT_SYSTEM)
        return {passed_over, "is the sequencer's own"};
    if (port.client_name == ALSA_OUR_CLIENT_NAME)
        return {passed_over, "belongs to another tonestep"};
    if (port.kernel_client && port.client_name == ALSA_MIDI_THROUGH)
        return {passed_over, "only passes messages on"};
    if (!port.kernel_client && port.client_name.starts_with(ALSA_PIPEWIRE_BRIDGE_PREFIX))
        return {passed_over, "is PipeWire's bridge to its MIDI ports"};
    if ((port.capability & TAKES_SUBSCRIPTIONS) != TAKES_SUBSCRIPTIONS)
        return {passed_over, "takes no connections"};
    // Tested before hardware: a driver's port that declares a synthesizer type is a synthesizer,
    // not hardware.
    if ((port.type & SOUNDING_TYPES) != 0)
        return {synthesizer, ""};
    if (port.kernel_client || (port.type & HARDWARE_TYPES) != 0)
        return {hardware, ""};
    return {other, ""};
}

std::string alsa_port::name() const
{
    return client_name + ":" + port_name + " " + std::to_string(address.client) + ":" + std::to_string(address.port);
}

std::string alsa_port::short_name() const
{
    return client_name + " " + std::to_string(address.client) + ":" + std::to_string(address.port);
}

std::vector<alsa_port> list_alsa_ports(snd_seq_t* seq)
{
    std::vector<alsa_port> ports;
    const int own_client = snd_seq_client_id(seq);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    if (snd_seq_client_info_malloc(&client) < 0)
        return ports;
    if (snd_seq_port_info_malloc(&port) < 0) {
        snd_seq_client_info_free(client);
        return ports;
    }
    // The query looks for the next number above the one set, so -1 makes client 0 the first
    // candidate.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, number);
        // Set back for each client, else the search would go on from where the last client's ports
        // ended.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            alsa_port found;
            // Copied, as the pointer leads into port, which the next query overwrites.
            found.address = *snd_seq_port_info_get_addr(port);
            found.client_name = snd_seq_client_info_get_name(client);
            found.port_name = snd_seq_port_info_get_name(port);
            found.kernel_client = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT;
            const alsa_port_facts facts{number, found.kernel_client, found.client_name,
                                        snd_seq_port_info_get_capability(port), snd_seq_port_info_get_type(port)};
            auto [role, why] = alsa_port_role_of(facts, own_client);
            found.role = role;
            found.why_passed_over = std::move(why);
            ports.push_back(std::move(found));
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    return ports;
}

bool in_alsa_address_form(const std::string& text)
{
    // Only a client and a port number: snd_seq_parse_address would also read "A:B 130:1" (a
    // name from the list) as port 0 of client A.
    static const std::regex address_form(R"(^("[^"]+"|[^:."]+)[:.][0-9]+$)");
    // "128:0" and "FLUID Synth:0" match; "128" has no port, and an unquoted name may hold no
    // colon, dot or quote.
    return std::regex_match(text, address_form);
}

std::optional<snd_seq_addr_t> alsa_port_address(snd_seq_t* seq, const std::string& text)
{
    if (!in_alsa_address_form(text))
        return std::nullopt;
    snd_seq_addr_t address{};
    if (snd_seq_parse_address(seq, &address, text.c_str()) < 0)
        return std::nullopt;
    return address;
}
