#include "platform/linux/midi_outputs/alsa_seq_output.h"

#include "midi/short_message.h"
#include "platform/linux/midi_inputs/alsa_keyboard_input.h"
#include "platform/linux/midi_outputs/alsa_seq_room.h"
#include "printable_text.h"
#include "tell_user.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// While the instrument has no room, it is asked again after this long, then less and less often.
constexpr auto FIRST_RETRY = 1ms;
constexpr auto LONGEST_RETRY = 10ms;
// Places in the instrument's input pool that we leave free (up to half of a small pool), for the
// notices that the sequencer itself sends it: when our connection to it ends as we close, one of
// them tells it so, and a notice that finds no room would make the sequencer throw away all that
// waits for it.
constexpr int NOTICES_ROOM = 8;
// Closing waits for an instrument that keeps taking messages, however slowly; one that has
// taken none for this long has stopped, and is waited for no longer.
constexpr auto STOPPED_INSTRUMENT = 500ms;

bool same_address(const snd_seq_addr_t& a, const snd_seq_addr_t& b)
{
    return a.client == b.client && a.port == b.port;
}

// How many places in an input pool an event takes: one, and as many more as its bytes of
// variable length fill, each the size of an event (as the kernel counts them).
int pool_cells(std::size_t variable_bytes)
{
    return 1 + static_cast<int>((variable_bytes + sizeof(snd_seq_event_t) - 1) / sizeof(snd_seq_event_t));
}

}  // namespace

// One message waiting to be handed to the sequencer: a short message, or a whole System
// Exclusive message when sysex is not empty.
struct alsa_seq_outgoing {
    std::uint32_t short_message = 0;
    std::vector<std::uint8_t> sysex;
};

struct alsa_seq_output::state {
    alsa_seq_handle seq;
    std::string instrument_name;  // as the messages show it
    std::string device_name;      // as --list shows it
    snd_seq_addr_t instrument{};
    bool instrument_reads_itself = false;  // a program's port, not a driver's
    int out_port = -1;
    int announcement_port = -1;
    std::vector<pollfd> announcements;  // the sequencer's descriptors for reading
    int sequencer_descriptor = -1;
    int wake = -1;  // an eventfd: a message was queued, or closing has begun
    snd_midi_event_t* encoder = nullptr;
    // The keyboard's (--thru): its own client, its input, and the encoder its thread uses.
    alsa_seq_handle keyboard_seq;
    std::unique_ptr<alsa_keyboard_input> keyboard;
    snd_midi_event_t* keyboard_encoder = nullptr;

    std::mutex mutex;
    std::deque<alsa_seq_outgoing> queue;
    // The sending thread is handing the queue's first message to the sequencer: a keyboard's
    // message must wait behind it.
    bool sending = false;
    bool closing = false;
    steady_clock::time_point closing_since;

    // The sending thread's own.
    bool gone = false;
    bool overrun_told = false;
    std::size_t undelivered = 0;
    steady_clock::time_point last_delivery;
    std::thread sender;

    ~state()
    {
        if (encoder != nullptr)
            snd_midi_event_free(encoder);
        if (keyboard_encoder != nullptr)
            snd_midi_event_free(keyboard_encoder);
        if (wake >= 0)
            close(wake);
    }
};

namespace {

using state = alsa_seq_output::state;

enum class delivery { delivered, no_room, gone };

// Why the instrument cannot be reached any more, when it cannot: its port has gone, or our
// connection to it.
std::optional<std::string> why_unreachable(state& s)
{
    snd_seq_port_info_t* port = nullptr;
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_port_info(s.seq.get(), s.instrument.client, s.instrument.port, port) < 0) {
        return "the instrument " + s.instrument_name + " has gone (unplugged, or its program ended); run tonestep "
               "again";
    }
    snd_seq_port_subscribe_t* connection = nullptr;
    snd_seq_port_subscribe_alloca(&connection);
    const snd_seq_addr_t ours{static_cast<unsigned char>(snd_seq_client_id(s.seq.get())),
                              static_cast<unsigned char>(s.out_port)};
    snd_seq_port_subscribe_set_sender(connection, &ours);
    snd_seq_port_subscribe_set_dest(connection, &s.instrument);
    if (snd_seq_get_port_subscription(s.seq.get(), connection) < 0) {
        return "the connection to " + s.instrument_name + " was removed (aconnect -d?); run tonestep again";
    }
    return std::nullopt;
}

void give_up_on_instrument(state& s, const std::string& why)
{
    std::lock_guard lock(s.mutex);
    s.gone = true;
    tell_user("%s", why.c_str());
}

// Reads what the sequencer has announced: the end of the instrument's port or client, or of our
// connection to it. An announcement missed because too many came at once is made up for by
// asking the sequencer.
void read_announcements(state& s)
{
    bool look = false;
    for (;;) {
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input(s.seq.get(), &event);
        if (result == -ENOSPC) {
            look = true;
            continue;
        }
        if (result < 0 || event == nullptr)
            break;
        switch (event->type) {
        case SND_SEQ_EVENT_CLIENT_EXIT:
            look = look || event->data.addr.client == s.instrument.client;
            break;
        case SND_SEQ_EVENT_PORT_EXIT:
            look = look || same_address(event->data.addr, s.instrument);
            break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
            look = look || (event->data.connect.sender.port == s.out_port &&
                            event->data.connect.sender.client == snd_seq_client_id(s.seq.get()) &&
                            same_address(event->data.connect.dest, s.instrument));
            break;
        default:
            break;
        }
    }
    if (look && !s.gone) {
        if (auto why = why_unreachable(s))
            give_up_on_instrument(s, *why);
    }
}

// The sequencer's event for a message; false for none it carries. A System Exclusive event
// points into the message's own bytes.
bool make_event(snd_midi_event_t* encoder, alsa_seq_outgoing& message, snd_seq_event_t& event)
{
    snd_seq_ev_clear(&event);
    if (!message.sysex.empty()) {
        // What snd_seq_ev_set_sysex does, but for clearing the length bits that snd_seq_ev_clear
        // has cleared already, which the macro does with a conversion the compiler refuses.
        event.type = SND_SEQ_EVENT_SYSEX;
        event.flags |= SND_SEQ_EVENT_LENGTH_VARIABLE;
        event.data.ext.len = static_cast<unsigned int>(message.sysex.size());
        event.data.ext.ptr = message.sysex.data();
        return true;
    }
    const short_message_bytes bytes = unpack_short_message(message.short_message);
    snd_midi_event_reset_encode(encoder);
    return snd_midi_event_encode(encoder, bytes.bytes.data(), static_cast<long>(bytes.size), &event) > 0 &&
           event.type != SND_SEQ_EVENT_NONE;
}

// Called by the sending thread, or by the keyboard's with the mutex held while the sending
// thread is not in here (state::sending), each with an encoder of its own.
delivery deliver(state& s, alsa_seq_outgoing& message, snd_midi_event_t* encoder)
{
    if (s.instrument_reads_itself) {
        const auto room = alsa_seq_input_room(s.sequencer_descriptor, s.instrument.client);
        const int cells = pool_cells(message.sysex.size());
        const int kept_free = std::min(NOTICES_ROOM, room ? room->size / 2 : 0);
        // A message bigger than the pool could ever hold free is tried all the same, rather than
        // waited for forever.
        if (room && room->free < kept_free + cells && cells <= room->size - kept_free)
            return delivery::no_room;
    }
    snd_seq_event_t event;
    if (!make_event(encoder, message, event))
        return delivery::delivered;  // no message the sequencer carries: nothing to wait for
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(s.out_port));
    snd_seq_ev_set_dest(&event, s.instrument.client, s.instrument.port);
    snd_seq_ev_set_direct(&event);
    const int result = snd_seq_event_output_direct(s.seq.get(), &event);
    if (result >= 0)
        return delivery::delivered;
    if (result != -EAGAIN && result != -ENOMEM)
        return delivery::gone;
    // A driver whose buffer is full refuses the event and keeps what it has: it is sent again.
    // A program has now been marked as overrun, although it had room a moment ago (another
    // program filled it): what the sequencer held for it is lost, and the user must know.
    if (s.instrument_reads_itself && !s.overrun_told) {
        s.overrun_told = true;
        tell_user("%s fell behind and lost messages; notes may stick (another program playing to it?)",
                  s.instrument_name.c_str());
    }
    return delivery::no_room;
}

// Until something is announced or queued, or timeout has passed (negative: no limit).
void wait_for_news(state& s, std::chrono::milliseconds timeout)
{
    std::vector<pollfd> waited = s.announcements;
    waited.push_back({s.wake, POLLIN, 0});
    if (poll(waited.data(), waited.size(), static_cast<int>(timeout.count())) > 0 && waited.back().revents != 0) {
        eventfd_t drained = 0;
        eventfd_read(s.wake, &drained);
    }
}

void send_queued(state& s)
{
    auto retry = FIRST_RETRY;
    s.last_delivery = steady_clock::now();
    for (;;) {
        read_announcements(s);
        std::optional<alsa_seq_outgoing> next;
        {
            std::lock_guard lock(s.mutex);
            if (s.gone)  // what is sent after that goes nowhere
                s.queue.clear();
            if (!s.queue.empty())
                next = s.queue.front();
            s.sending = next.has_value();
            if (s.closing && !next)
                return;
            const auto stopped_since = std::max(s.last_delivery, s.closing_since);
            if (s.closing && steady_clock::now() - stopped_since > STOPPED_INSTRUMENT) {
                s.undelivered = s.queue.size();
                return;
            }
        }
        if (!next) {
            wait_for_news(s, std::chrono::milliseconds(-1));
            continue;
        }
        const delivery result = deliver(s, *next, s.encoder);
        {
            std::lock_guard lock(s.mutex);
            s.sending = false;
            if (result == delivery::delivered) {
                s.queue.pop_front();
                s.last_delivery = steady_clock::now();
            }
        }
        switch (result) {
        case delivery::delivered:
            retry = FIRST_RETRY;
            break;
        case delivery::no_room:
            wait_for_news(s, retry);
            retry = std::min(retry * 2, LONGEST_RETRY);
            break;
        case delivery::gone:
            if (!s.gone)
                give_up_on_instrument(s, why_unreachable(s).value_or(
                                             "the instrument " + s.instrument_name + " can no longer be reached; "
                                             "check it, then run tonestep again"));
            break;
        }
    }
}

}  // namespace

alsa_seq_output::alsa_seq_output(std::unique_ptr<state> s) : state_(std::move(s)) {}

std::unique_ptr<alsa_seq_output> alsa_seq_output::open(alsa_seq_handle& seq, const alsa_port& instrument)
{
    if (!seq)
        return nullptr;
    snd_seq_t* handle = seq.get();
    auto s = std::make_unique<state>();
    s->instrument_name = printable(instrument.short_name());
    s->device_name = instrument.name();
    s->instrument = instrument.address;
    s->instrument_reads_itself = !instrument.kernel_client;
    s->out_port = snd_seq_create_simple_port(handle, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // Announcements are taken in through a port that no one else can connect to or see.
    s->announcement_port = snd_seq_create_simple_port(handle, "announcements",
                                                      SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                      SND_SEQ_PORT_TYPE_APPLICATION);
    s->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int count = snd_seq_poll_descriptors_count(handle, POLLIN);
    s->announcements.resize(static_cast<std::size_t>(std::max(count, 0)));
    const bool made = s->out_port >= 0 && s->announcement_port >= 0 && s->wake >= 0 && count > 0 &&
                      snd_seq_poll_descriptors(handle, s->announcements.data(), static_cast<unsigned int>(count),
                                               POLLIN) == count &&
                      snd_midi_event_new(16, &s->encoder) >= 0 &&
                      // Watched before connecting, so that nothing that happens after is missed.
                      snd_seq_connect_from(handle, s->announcement_port, SND_SEQ_CLIENT_SYSTEM,
                                           SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0 &&
                      snd_seq_connect_to(handle, s->out_port, instrument.address.client, instrument.address.port) >= 0;
    if (!made) {
        for (const int port : {s->out_port, s->announcement_port}) {
            if (port >= 0)
                snd_seq_delete_simple_port(handle, port);
        }
        return nullptr;
    }
    s->sequencer_descriptor = s->announcements.front().fd;
    s->seq = std::move(seq);
    s->sender = std::thread(send_queued, std::ref(*s));
    return std::unique_ptr<alsa_seq_output>(new alsa_seq_output(std::move(s)));
}

void alsa_seq_output::send(std::uint32_t short_message)
{
    queue_message({short_message, {}});
}

void alsa_seq_output::send_system_exclusive(const std::vector<std::uint8_t>& message)
{
    if (!message.empty())
        queue_message({0, message});
}

void alsa_seq_output::queue_message(alsa_seq_outgoing message)
{
    state& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(std::move(message));
    }
    eventfd_write(s.wake, 1);
}

bool alsa_seq_output::start_thru(keyboard_thru& thru, const std::string& input, void (*program_asked)(int))
{
    state& s = *state_;
    if (s.keyboard)
        return true;
    s.keyboard_seq = open_alsa_sequencer("tonestep");
    if (!s.keyboard_seq || snd_midi_event_new(16, &s.keyboard_encoder) < 0) {
        s.keyboard_seq.reset();
        tell_user("could not make tonestep's MIDI input on the ALSA sequencer; the run goes on without --thru");
        return false;
    }
    s.keyboard = alsa_keyboard_input::start(
        s.keyboard_seq.get(), thru, input, [this](std::uint32_t word) { send_from_keyboard(word); }, program_asked);
    if (!s.keyboard) {
        s.keyboard_seq.reset();
        return false;
    }
    return true;
}

void alsa_seq_output::stop_thru()
{
    state& s = *state_;
    if (!s.keyboard)
        return;
    s.keyboard->stop();
    s.keyboard.reset();
    s.keyboard_seq.reset();
}

// From the keyboard's thread: handed to the sequencer at once when nothing waits before it, so
// that the thru adds no thread's wake to the keyboard's way; behind what waits, else.
void alsa_seq_output::send_from_keyboard(std::uint32_t short_message)
{
    state& s = *state_;
    alsa_seq_outgoing message{short_message, {}};
    {
        std::lock_guard lock(s.mutex);
        if (s.gone)
            return;
        if (s.queue.empty() && !s.sending && !s.closing &&
            deliver(s, message, s.keyboard_encoder) == delivery::delivered)
            return;
        s.queue.push_back(std::move(message));
    }
    eventfd_write(s.wake, 1);
}

std::string alsa_seq_output::name() const
{
    return state_->device_name;
}

alsa_seq_output::~alsa_seq_output()
{
    stop_thru();
    state& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.closing = true;
        s.closing_since = steady_clock::now();
    }
    eventfd_write(s.wake, 1);
    s.sender.join();
    if (s.undelivered > 0 && !s.gone) {
        tell_user("%s stopped taking messages: the last %zu were lost, and a note may stick (is it hanging?)",
                  s.instrument_name.c_str(), s.undelivered);
    }
}
