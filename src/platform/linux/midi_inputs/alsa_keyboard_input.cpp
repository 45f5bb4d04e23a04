#include "platform/linux/midi_inputs/alsa_keyboard_input.h"

#include "midi/short_message.h"
#include "platform/linux/midi_inputs/alsa_event_words.h"
#include "platform/linux/midi_inputs/alsa_keyboard_ports.h"
#include "platform/linux/midi_outputs/alsa_seq_ports.h"
#include "printable_text.h"
#include "tell_user.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

namespace {

// How many ports may be connected to the input at once and be told of when they go: far more
// than keyboards on a desk; one connected beyond them still plays, only its going is not told.
constexpr std::size_t WATCHED_SENDERS = 64;
// The most events the sequencer holds for the input while its thread is busy (the kernel takes
// no more for a client's input): 10,000 messages a second fill it in a fifth of a second, far
// longer than the thread is ever kept from reading. A driver's SysEx comes in events of 256
// bytes, each taking ten places: a megabyte of it at a MIDI line's speed leaves most free.
constexpr int INPUT_POOL_EVENTS = 2000;
// What the input's thread takes from the sequencer in one read: a few hundred events, SysEx and
// all, so that a flood of SysEx is drained in few reads.
constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;

bool same_address(const snd_seq_addr_t& a, const snd_seq_addr_t& b)
{
    return a.client == b.client && a.port == b.port;
}

std::string numbers_of(const snd_seq_addr_t& address)
{
    return std::to_string(address.client) + ":" + std::to_string(address.port);
}

}  // namespace

struct alsa_keyboard_input::state {
    snd_seq_t* seq = nullptr;
    keyboard_thru* thru = nullptr;
    send_function send;
    void (*program_asked)(int) = nullptr;
    int own_client = -1;
    int port = -1;
    int announcement_port = -1;
    int wake = -1;  // an eventfd: stop
    std::vector<pollfd> waited;
    std::thread reader;
    bool stopped = false;

    // The reading thread's own: the ports connected to the input, as the announcements tell.
    struct sender {
        snd_seq_addr_t address;
        std::string name;
    };
    std::vector<sender> senders;
    bool overrun_told = false;

    ~state()
    {
        if (wake >= 0)
            close(wake);
    }

    void forward(std::uint32_t word)
    {
        const keyboard_thru::forwarded out = thru->take(word);
        for (std::size_t i = 0; i < out.count; ++i)
            send(out.words[i]);
        if (out.program_asked && program_asked != nullptr)
            program_asked(*out.program_asked);
    }

    void release_held()
    {
        thru->release_held([this](std::uint32_t word) { send(word); });
    }

    bool ours(const snd_seq_addr_t& address) const
    {
        return address.client == own_client && address.port == port;
    }

    void connected(const snd_seq_addr_t& address)
    {
        const bool known = std::any_of(senders.begin(), senders.end(),
                                       [&](const sender& s) { return same_address(s.address, address); });
        if (known || senders.size() >= WATCHED_SENDERS)
            return;
        std::string name = numbers_of(address);
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port_info = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port_info);
        if (snd_seq_get_any_client_info(seq, address.client, client) >= 0 &&
            snd_seq_get_any_port_info(seq, address.client, address.port, port_info) >= 0) {
            name = printable(std::string(snd_seq_client_info_get_name(client)) + ":" +
                             snd_seq_port_info_get_name(port_info)) +
                   " " + name;
        }
        senders.push_back({address, std::move(name)});
    }

    // A keyboard went: the notes it left held would sound for ever.
    template <typename Went>
    void disconnected(Went&& went)
    {
        for (auto it = senders.begin(); it != senders.end();) {
            if (!went(it->address)) {
                ++it;
                continue;
            }
            release_held();
            tell_user("the MIDI keyboard %s has gone (unplugged, its program ended, or disconnected): its notes are "
                      "released; connect one again with aconnect KEYBOARD %s",
                      it->name.c_str(), numbers_of({static_cast<unsigned char>(own_client),
                                                    static_cast<unsigned char>(port)}).c_str());
            it = senders.erase(it);
        }
    }

    void announced(const snd_seq_event_t& event)
    {
        switch (event.type) {
        case SND_SEQ_EVENT_PORT_SUBSCRIBED:
            if (ours(event.data.connect.dest))
                connected(event.data.connect.sender);
            break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
            if (ours(event.data.connect.dest))
                disconnected([&](const snd_seq_addr_t& a) { return same_address(a, event.data.connect.sender); });
            break;
        case SND_SEQ_EVENT_PORT_EXIT:
            disconnected([&](const snd_seq_addr_t& a) { return same_address(a, event.data.addr); });
            break;
        case SND_SEQ_EVENT_CLIENT_EXIT:
            disconnected([&](const snd_seq_addr_t& a) { return a.client == event.data.addr.client; });
            break;
        default:
            break;
        }
    }

    void read_all()
    {
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq, &event);
            if (result == -ENOSPC) {
                // The sequencer threw away what it held for us: a note-off may have gone with it.
                release_held();
                if (!overrun_told) {
                    overrun_told = true;
                    tell_user("the MIDI keyboard's messages came faster than tonestep could take them, and some "
                              "were lost: its notes are released");
                }
                continue;
            }
            if (result < 0 || event == nullptr)
                return;
            if (event->source.client == SND_SEQ_CLIENT_SYSTEM && event->dest.port == announcement_port) {
                announced(*event);
                continue;
            }
            if (event->dest.port != port)
                continue;
            const alsa_channel_words words = alsa_event_words(*event);
            for (std::size_t i = 0; i < words.count; ++i)
                forward(words.words[i]);
        }
    }

    void take_messages()
    {
        for (;;) {
            // No limit: stop wakes it.
            if (poll(waited.data(), waited.size(), -1) < 0 && errno != EINTR)
                return;
            if (waited.back().revents != 0)
                return;
            read_all();
        }
    }
};

alsa_keyboard_input::alsa_keyboard_input(std::unique_ptr<state> s) : state_(std::move(s)) {}

namespace {

// The port input names, as --thru names it: an address in the sequencer's own forms
// ("20:0", "Keystation:0"), a number from --inputs, a port's name or part of it.
std::optional<keyboard_port> keyboard_named(snd_seq_t* seq, const std::string& input)
{
    const std::vector<keyboard_port> ports = alsa_keyboard_ports(seq);
    if (const auto address = alsa_port_address(seq, input)) {
        const std::string numbers = numbers_of(*address);
        for (const keyboard_port& port : ports)
            if (port.address == numbers)
                return port;
    }
    if (const auto index = keyboard_port_named(ports, input))
        return ports[*index];
    return std::nullopt;
}

}  // namespace

std::unique_ptr<alsa_keyboard_input> alsa_keyboard_input::start(snd_seq_t* seq, keyboard_thru& thru,
                                                                const std::string& input, send_function send,
                                                                void (*program_asked)(int))
{
    auto s = std::make_unique<state>();
    s->seq = seq;
    s->thru = &thru;
    s->send = std::move(send);
    s->program_asked = program_asked;
    s->own_client = snd_seq_client_id(seq);
    snd_seq_nonblock(seq, 1);
    // The sequencer's filter of event types is not used to hold back SysEx and clock: an
    // event it refuses is an error to the sender, and the kernel's virtual MIDI cable stops
    // passing on what follows in its buffer until written to again.
    // A smaller pool and buffer are kept when refused: they still hold a keyboard's playing.
    snd_seq_set_client_pool_input(seq, INPUT_POOL_EVENTS);
    snd_seq_set_input_buffer_size(seq, INPUT_BUFFER_BYTES);
    s->port = snd_seq_create_simple_port(seq, "keyboard in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // Announcements are taken in through a port that no one else can connect to or see.
    s->announcement_port = snd_seq_create_simple_port(seq, "keyboard announcements",
                                                      SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                      SND_SEQ_PORT_TYPE_APPLICATION);
    s->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    s->waited.resize(static_cast<std::size_t>(std::max(count, 0)));
    const bool made = s->port >= 0 && s->announcement_port >= 0 && s->wake >= 0 && count > 0 &&
                      snd_seq_poll_descriptors(seq, s->waited.data(), static_cast<unsigned int>(count), POLLIN) ==
                          count &&
                      // Watched before any keyboard connects, so that none goes untold.
                      snd_seq_connect_from(seq, s->announcement_port, SND_SEQ_CLIENT_SYSTEM,
                                           SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0;
    if (!made) {
        for (const int port : {s->port, s->announcement_port}) {
            if (port >= 0)
                snd_seq_delete_simple_port(seq, port);
        }
        tell_user("could not make tonestep's MIDI input on the ALSA sequencer; the run goes on without --thru");
        return nullptr;
    }
    s->waited.push_back({s->wake, POLLIN, 0});
    state& running = *s;
    s->reader = std::thread([&running] { running.take_messages(); });
    auto made_input = std::unique_ptr<alsa_keyboard_input>(new alsa_keyboard_input(std::move(s)));

    const std::string own = made_input->address();
    const auto keyboard = keyboard_named(seq, input);
    if (!keyboard) {
        if (input.empty())
            tell_user("no MIDI keyboard found to play through; connect one to tonestep's input with aconnect "
                      "KEYBOARD %s", own.c_str());
        else
            tell_user("no MIDI input %s (tonestep --inputs lists them); connect one to tonestep's input with "
                      "aconnect KEYBOARD %s", printable(input).c_str(), own.c_str());
        return made_input;
    }
    const auto address = alsa_port_address(seq, keyboard->address);
    if (!address || snd_seq_connect_from(seq, running.port, address->client, address->port) < 0) {
        tell_user("could not connect the MIDI keyboard %s %s (has it gone?); connect one to tonestep's input with "
                  "aconnect KEYBOARD %s", keyboard->name.c_str(), keyboard->address.c_str(), own.c_str());
    }
    return made_input;
}

std::string alsa_keyboard_input::address() const
{
    return numbers_of({static_cast<unsigned char>(state_->own_client), static_cast<unsigned char>(state_->port)});
}

void alsa_keyboard_input::stop()
{
    state& s = *state_;
    if (s.stopped)
        return;
    s.stopped = true;
    eventfd_write(s.wake, 1);
    s.reader.join();
    s.release_held();
    snd_seq_delete_simple_port(s.seq, s.port);
    snd_seq_delete_simple_port(s.seq, s.announcement_port);
}

alsa_keyboard_input::~alsa_keyboard_input()
{
    stop();
}
