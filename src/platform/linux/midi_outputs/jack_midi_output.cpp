#include "platform/linux/midi_outputs/jack_midi_output.h"

#include "midi/short_message.h"
#include "platform/linux/midi_inputs/jack_keyboard_input.h"
#include "platform/linux/midi_inputs/jack_keyboard_ports.h"
#include "printable_text.h"
#include "tell_user.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;

// Room for thousands of messages between two cycles; a sender that still finds it full waits.
constexpr std::size_t QUEUE_BYTES = 64 * 1024;
// How long a sender or the closing waits for the next cycle: a server that runs none for this
// long has stopped (the longest period a server is set to is shorter).
constexpr auto STALLED_SERVER = std::chrono::milliseconds(300);
// The server tells of a change as it makes it, and the client's copy of its graph shows the
// change from the first cycle that begins after: the copy is looked at again each time a cycle
// has ended after the notice, up to this many times (a cycle may pass while another change is
// being written).
constexpr std::uint64_t CYCLES_TO_SHOW_A_CHANGE = 4;
constexpr auto LOOK_AGAIN_AFTER = std::chrono::milliseconds(2);
// The cycle after a client has been killed waits for it up to the server's client timeout (half
// a second unless jackd is told otherwise; 400 ms seen): a server that runs no cycle for longer
// has stopped, and the change is looked at no longer.
constexpr auto SERVER_HOLDS_A_CYCLE = std::chrono::milliseconds(1500);
// A client that ends loses its connections first, and its ports in a later step of the server's,
// held up by the cycle that waits for the ended client (see above) and by a busy host (50 to
// 100 ms with every core busy): a connection found removed is told as removed only once the
// instrument's port has stayed this long, as a connection removed alone (by jack_disconnect)
// looks the same until then, and a kill is not to be told as a disconnection. A client that
// misses its cycle is first cut off (its connections removed) by the server's process thread, and
// its ports go only once the server's other thread, which a loaded host starves, finds its socket
// closed: more than a second and a half was seen with every core busy with sanitized tests.
constexpr auto PORT_FOLLOWS_ITS_CONNECTIONS = std::chrono::seconds(5);

// The queue holds words as make_short_message packs them. A System Exclusive message follows a
// word whose lowest byte, where a short message has its status, is F0, and whose upper bytes
// hold how many bytes follow: F0 is never a channel message's status.
constexpr std::uint32_t SYSTEM_EXCLUSIVE_MARK = 0xF0;
constexpr std::size_t LONGEST_SYSTEM_EXCLUSIVE = 0xFFFFFF;

// What the keyboard plays in one cycle waits here, in frame order, to be merged with the queue's
// messages. A JACK MIDI buffer holds at most a few thousand events, so more words than this
// could not be written in one cycle anyway; the rest are counted lost.
constexpr std::size_t PLAYED_WORDS_PER_CYCLE = 8192;

struct played_word {
    jack_nframes_t frame;
    std::uint32_t word;
};

bool marks_system_exclusive(std::uint32_t word)
{
    return (word & 0xFF) == SYSTEM_EXCLUSIVE_MARK;
}

// Each message is queued behind a head: its word, then the server's frame time when it was
// sent. The server's cycle that takes it places it one period after that time, so that the
// instrument hears messages as far apart as they were sent, not gathered at the start of the
// cycle after each: a tone sent 50 ms after a mode message arrives 50 ms after it, not 42.7 ms
// (at 1,024 frames a period) because both went out at the start of their cycles.
struct queued_head {
    std::uint32_t word;
    jack_nframes_t sent_at;
};

// Where in this cycle a message sent at sent_at is heard: one period later, as the cycle after
// the one it was sent in begins at most a period after it. A message that came too late for
// its cycle (the server woke late, or the message was queued as the cycle began) is heard at
// once, and none before the one queued ahead of it, as JACK keeps a buffer's events in order.
jack_nframes_t place_in_cycle(jack_nframes_t sent_at, jack_nframes_t cycle_start, jack_nframes_t frames,
                              jack_nframes_t earliest)
{
    // Frame times wrap around: only their difference counts.
    const auto due = static_cast<std::int64_t>(static_cast<std::int32_t>(sent_at + frames - cycle_start));
    return static_cast<jack_nframes_t>(
        std::clamp<std::int64_t>(due, earliest, std::max<std::int64_t>(earliest, std::int64_t{frames} - 1)));
}

}  // namespace

struct jack_midi_output::state {
    jack_client_handle client;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<bool> server_gone{false};
    jack_connections kept_while_stopped;
    std::string instrument;  // the connected port's full name
    jack_port_t* instrument_port = nullptr;
    // Set by the server's notification thread when a connection, a port or a client has gone,
    // which may be ours or the instrument's, and the watcher woken; the watcher looks, tells and
    // clears it.
    std::atomic<bool> something_gone{false};
    // An eventfd: something has gone, the server has, or the watcher is to stop. Writing to it
    // never blocks, so the server's threads may.
    int wake = -1;
    std::atomic<bool> stop_watching{false};
    std::thread watcher;
    bool loss_told = false;  // the watcher's

    // --thru: the keyboard's input port on this client, read in move_queue_to_port.
    jack_keyboard_input keyboard;
    keyboard_thru* thru = nullptr;
    std::unique_ptr<played_word[]> played;  // the process callback's, once thru is set
    std::size_t played_count = 0;
    std::atomic<std::uint64_t> played_lost{0};
    // Whether a connection of the keyboard's port that is removed is the keyboard gone: not
    // while the thru stops, or the client is deactivated.
    std::atomic<bool> keyboard_watched{false};
    std::atomic<bool> keyboard_gone{false};
    // The port whose connection to the keyboard's was last removed, as the notification found
    // it (empty: gone with it), for the watcher to name.
    std::mutex keyboard_gone_mutex;
    std::string keyboard_gone_name;
    void (*program_asked)(int) = nullptr;
    std::vector<std::string> keyboard_kept_while_stopped;

    ~state()
    {
        client.reset();
        if (queue != nullptr)
            jack_ringbuffer_free(queue);
        if (wake >= 0)
            close(wake);
    }
};

namespace {

// The keyboard input's sink: the cycle's played words, in the order they came.
bool stage_played_word(void* context, jack_nframes_t frame, std::uint32_t word)
{
    auto& s = *static_cast<jack_midi_output::state*>(context);
    if (s.played_count == PLAYED_WORDS_PER_CYCLE)
        return false;
    s.played[s.played_count++] = {frame, word};
    return true;
}

// Runs in the server's real-time thread: no locks, no allocation. A message that does not fit
// into this cycle's port buffer stays queued for the next cycle; one that would not fit into an
// empty buffer never will, and is passed over rather than holding up all that follows.
int move_queue_to_port(jack_nframes_t frames, void* user_data)
{
    auto& s = *static_cast<jack_midi_output::state*>(user_data);
    void* buffer = jack_port_get_buffer(s.port, frames);
    jack_midi_clear_buffer(buffer);
    // What the keyboard played in this cycle is heard at its own frames, in frame order with the
    // queue's messages (a queued one due at the same frame comes after it): none is written
    // before one already in the buffer, which JACK would refuse.
    s.played_count = 0;
    s.keyboard.read_cycle(frames, {&s, stage_played_word});
    std::size_t next_played = 0;
    const jack_nframes_t cycle_start = jack_last_frame_time(s.client.get());
    jack_nframes_t earliest = 0;
    bool buffer_empty = true;
    const auto write_played = [&](const played_word& played) {
        const jack_nframes_t at = std::max(played.frame, earliest);
        const short_message_bytes message = unpack_short_message(played.word);
        jack_midi_data_t* bytes = jack_midi_event_reserve(buffer, at, message.size);
        if (bytes == nullptr) {
            s.played_lost.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::copy_n(message.bytes.begin(), message.size, bytes);
        earliest = at;
        buffer_empty = false;
    };
    queued_head head{};
    while (jack_ringbuffer_peek(s.queue, reinterpret_cast<char*>(&head), sizeof head) == sizeof head) {
        jack_nframes_t at = place_in_cycle(head.sent_at, cycle_start, frames, earliest);
        if (next_played < s.played_count && s.played[next_played].frame <= at) {
            while (next_played < s.played_count && s.played[next_played].frame <= at)
                write_played(s.played[next_played++]);
            at = place_in_cycle(head.sent_at, cycle_start, frames, earliest);
        }
        if (marks_system_exclusive(head.word)) {
            const std::size_t size = head.word >> 8;
            if (jack_ringbuffer_read_space(s.queue) < sizeof head + size)
                break;  // not yet written whole
            jack_midi_data_t* bytes = jack_midi_event_reserve(buffer, at, size);
            if (bytes == nullptr && !buffer_empty)
                break;
            jack_ringbuffer_read_advance(s.queue, sizeof head);
            if (bytes != nullptr)
                jack_ringbuffer_read(s.queue, reinterpret_cast<char*>(bytes), size);
            else
                jack_ringbuffer_read_advance(s.queue, size);
        } else {
            const short_message_bytes message = unpack_short_message(head.word);
            jack_midi_data_t* bytes = jack_midi_event_reserve(buffer, at, message.size);
            if (bytes == nullptr)
                break;
            std::copy_n(message.bytes.begin(), message.size, bytes);
            jack_ringbuffer_read_advance(s.queue, sizeof head);
        }
        earliest = at;
        buffer_empty = false;
    }
    while (next_played < s.played_count)
        write_played(s.played[next_played++]);
    s.cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

// Waits until done() holds, for as long as the server keeps running cycles.
template <typename Condition>
bool wait_for_server(const jack_midi_output::state& s, Condition done)
{
    std::uint64_t cycles = s.cycles.load(std::memory_order_acquire);
    auto deadline = steady_clock::now() + STALLED_SERVER;
    while (!done()) {
        if (const std::uint64_t now = s.cycles.load(std::memory_order_acquire); now != cycles) {
            cycles = now;
            deadline = steady_clock::now() + STALLED_SERVER;
        }
        if (s.server_gone || steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Until the port's connections are carried out. The server takes a new connection into its
// graph as a cycle begins: a cycle that had begun before it was made carries what it is handed
// nowhere, and the first messages sent would be lost. Once a cycle has ended after the
// connection was made, every later one has begun after it.
void wait_for_connections_in_force(const jack_midi_output::state& s)
{
    const std::uint64_t connected_by = s.cycles.load(std::memory_order_acquire);
    wait_for_server(s, [&] { return s.cycles.load(std::memory_order_acquire) >= connected_by + 2; });
}

// Until every message queued has reached the connected port, for as long as the server runs.
void deliver_queued(const jack_midi_output::state& s)
{
    // A cycle that has begun after the queue ran empty has handed every message to the
    // connected port; once a second one has begun, the first has ended.
    if (wait_for_server(s, [&] { return jack_ringbuffer_read_space(s.queue) == 0; })) {
        const std::uint64_t emptied_by = s.cycles.load(std::memory_order_acquire);
        wait_for_server(s, [&] { return s.cycles.load(std::memory_order_acquire) >= emptied_by + 2; });
    }
}

void wake_watcher(jack_midi_output::state& s)
{
    eventfd_write(s.wake, 1);
}

// The server's notifications, in its notification thread: they ask the server nothing and only
// note that something has gone, for the watcher to look at. A client that ends has its ports'
// connections removed, then its ports, then itself; each is noted.
void note_something_gone(void* user_data)
{
    auto& s = *static_cast<jack_midi_output::state*>(user_data);
    s.something_gone.store(true, std::memory_order_release);
    wake_watcher(s);
}

void note_connection_change(jack_port_id_t a, jack_port_id_t b, int connected, void* user_data)
{
    if (connected != 0)
        return;
    auto& s = *static_cast<jack_midi_output::state*>(user_data);
    // A keyboard disconnected (unplugged, its program ended, or the connection removed) sends no
    // note-off for what it held: the next cycle releases it.
    if (s.keyboard_watched.load(std::memory_order_acquire)) {
        jack_port_t* const keyboard = s.keyboard.port();
        jack_port_t* const first = jack_port_by_id(s.client.get(), a);
        jack_port_t* const second = jack_port_by_id(s.client.get(), b);
        if (first == keyboard || second == keyboard) {
            s.keyboard.release_held_in_next_cycle();
            jack_port_t* const other = first == keyboard ? second : first;
            {
                std::lock_guard lock(s.keyboard_gone_mutex);
                s.keyboard_gone_name = other != nullptr ? jack_port_name(other) : "";
            }
            s.keyboard_gone.store(true, std::memory_order_release);
        }
    }
    note_something_gone(user_data);
}

void note_port_registration(jack_port_id_t, int registered, void* user_data)
{
    if (registered == 0)
        note_something_gone(user_data);
}

void note_client_registration(const char*, int registered, void* user_data)
{
    if (registered == 0)
        note_something_gone(user_data);
}

// Why the instrument cannot be reached any more, when it cannot: its port has gone (its program
// ended, or the bridge to a device that was unplugged), or our connection to it. Both are asked
// of the client's own copy of the server's graph, without waiting for the server.
std::optional<std::string> why_unreachable(const jack_midi_output::state& s)
{
    const std::string shown = printable(s.instrument);
    if (jack_port_by_name(s.client.get(), s.instrument.c_str()) != s.instrument_port)
        return "the instrument " + shown + " has gone (unplugged, or its program ended); run tonestep again";
    if (jack_port_connected_to(s.port, s.instrument.c_str()) == 0)
        return "the connection to " + shown + " was removed (jack_disconnect?); run tonestep again";
    return std::nullopt;
}

void note_server_gone(void* user_data)
{
    auto& s = *static_cast<jack_midi_output::state*>(user_data);
    note_jack_server_gone(&s.server_gone);
    wake_watcher(s);
}

// Until the watcher is woken or timeout has passed (negative: no limit).
void wait_for_wake(const jack_midi_output::state& s, std::chrono::milliseconds timeout)
{
    pollfd woken{s.wake, POLLIN, 0};
    if (poll(&woken, 1, static_cast<int>(timeout.count())) > 0) {
        eventfd_t drained = 0;
        eventfd_read(s.wake, &drained);
    }
}

bool watching_over(const jack_midi_output::state& s)
{
    return s.stop_watching.load(std::memory_order_acquire) || s.server_gone || s.loss_told;
}

// Tells the user once, when what the server noted has left the instrument out of reach, looking
// until the client's copy of the graph shows what was noted.
void tell_if_unreachable(jack_midi_output::state& s)
{
    const std::uint64_t noted_by = s.cycles.load(std::memory_order_acquire);
    std::uint64_t looked_after = noted_by;
    std::optional<std::string> why;
    std::optional<steady_clock::time_point> connection_found_removed;
    for (;;) {
        why = why_unreachable(s);
        if (why && jack_port_by_name(s.client.get(), s.instrument.c_str()) != s.instrument_port)
            break;
        if (why && !connection_found_removed)
            connection_found_removed = steady_clock::now();
        // A connection found removed is told only once the port has stayed (see above), however
        // late in the window it was found: a kill within the window of another notice, such as
        // a client's that came and went, is found so at its end.
        const bool port_may_follow = connection_found_removed &&
                                     steady_clock::now() - *connection_found_removed < PORT_FOLLOWS_ITS_CONNECTIONS;
        if (looked_after - noted_by > CYCLES_TO_SHOW_A_CHANGE && !port_may_follow)
            break;
        // The notice may have come before the graph shows it: once more after each cycle.
        const auto deadline = steady_clock::now() + SERVER_HOLDS_A_CYCLE;
        while (s.cycles.load(std::memory_order_acquire) == looked_after) {
            if (watching_over(s) || steady_clock::now() > deadline)
                return;
            wait_for_wake(s, LOOK_AGAIN_AFTER);
        }
        looked_after = s.cycles.load(std::memory_order_acquire);
    }
    if (why) {
        s.loss_told = true;
        tell_user("%s", why->c_str());
    }
}

// A port name as a shell takes it in a command to type.
std::string quoted_for_shell(const std::string& name)
{
    const std::string shown = printable(name);
    if (shown.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:/+@") ==
        std::string::npos)
        return shown;
    std::string quoted = "'";
    for (const char c : shown)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void tell_keyboard_gone(jack_midi_output::state& s)
{
    std::string gone;
    {
        std::lock_guard lock(s.keyboard_gone_mutex);
        gone = s.keyboard_gone_name;
    }
    const std::string ours = quoted_for_shell(s.keyboard.full_name());
    if (gone.empty())
        tell_user("a keyboard was disconnected from %s (unplugged, its program ended, or the connection was "
                  "removed); what it held was released; connect one again with: jack_connect KEYBOARD %s",
                  ours.c_str(), ours.c_str());
    else
        tell_user("the keyboard %s was disconnected (unplugged, its program ended, or the connection was removed); "
                  "what it held was released; connect it again with: jack_connect %s %s",
                  printable(gone).c_str(), quoted_for_shell(gone).c_str(), ours.c_str());
}

// The watcher's thread: tells of the instrument's loss the moment the server notes it, as the
// user waits for it or for a key, not with the next message sent. The run goes on: what is sent
// after is handed on as before, to whatever our port is still connected to, most often nothing.
// It asks the server nothing, so that it never waits for one that has stopped.
void watch_for_loss(jack_midi_output::state& s)
{
    // What is noted while it looks has had its wake taken: it is looked at before waiting again.
    while (!watching_over(s)) {
        if (s.keyboard_gone.exchange(false, std::memory_order_acq_rel))
            tell_keyboard_gone(s);
        else if (s.something_gone.exchange(false, std::memory_order_acq_rel))
            tell_if_unreachable(s);
        else
            wait_for_wake(s, std::chrono::milliseconds(-1));
    }
}

void start_watching(jack_midi_output::state& s)
{
    s.stop_watching = false;
    s.watcher = std::thread(watch_for_loss, std::ref(s));
}

void stop_watching(jack_midi_output::state& s)
{
    if (!s.watcher.joinable())
        return;
    s.stop_watching = true;
    wake_watcher(s);
    s.watcher.join();
}

}  // namespace

jack_midi_output::jack_midi_output(std::unique_ptr<state> s) : state_(std::move(s)) {}

std::unique_ptr<jack_midi_output> jack_midi_output::open(jack_client_handle& client, const std::string& instrument)
{
    if (!client)
        return nullptr;
    auto s = std::make_unique<state>();
    s->client = std::move(client);
    s->instrument = instrument;
    jack_client_t* c = s->client.get();
    s->queue = jack_ringbuffer_create(QUEUE_BYTES);
    s->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->port = jack_port_register(c, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (s->queue == nullptr || s->wake < 0 || s->port == nullptr)
        return nullptr;
    jack_set_process_callback(c, move_queue_to_port, s.get());
    jack_on_shutdown(c, note_server_gone, s.get());
    jack_set_port_connect_callback(c, note_connection_change, s.get());
    jack_set_port_registration_callback(c, note_port_registration, s.get());
    jack_set_client_registration_callback(c, note_client_registration, s.get());
    s->instrument_port = jack_port_by_name(c, instrument.c_str());
    if (s->instrument_port == nullptr || jack_activate(c) != 0 ||
        jack_connect(c, jack_port_name(s->port), instrument.c_str()) != 0)
        return nullptr;
    wait_for_connections_in_force(*s);
    // What was noted meanwhile is looked at first.
    start_watching(*s);
    return std::unique_ptr<jack_midi_output>(new jack_midi_output(std::move(s)));
}

void jack_midi_output::send(std::uint32_t short_message)
{
    const queued_head head{short_message, jack_frame_time(state_->client.get())};
    queue_whole(reinterpret_cast<const char*>(&head), sizeof head);
}

void jack_midi_output::send_system_exclusive(const std::vector<std::uint8_t>& message)
{
    if (message.empty() || message.size() > LONGEST_SYSTEM_EXCLUSIVE)
        return;
    const queued_head head{SYSTEM_EXCLUSIVE_MARK | static_cast<std::uint32_t>(message.size()) << 8,
                           jack_frame_time(state_->client.get())};
    // Written in one piece: the server's thread never finds the head without its bytes.
    std::vector<char> record(sizeof head + message.size());
    std::memcpy(record.data(), &head, sizeof head);
    std::memcpy(record.data() + sizeof head, message.data(), message.size());
    queue_whole(record.data(), record.size());
}

void jack_midi_output::queue_whole(const char* bytes, std::size_t size)
{
    state& s = *state_;
    // The queue holds one byte less than its size.
    if (size >= QUEUE_BYTES)
        return;
    const bool room = wait_for_server(s, [&] { return jack_ringbuffer_write_space(s.queue) >= size; });
    if (room)
        jack_ringbuffer_write(s.queue, bytes, size);
}

std::string jack_midi_output::name() const
{
    return state_->instrument;
}

bool jack_midi_output::start_thru(keyboard_thru& thru, const std::string& input, void (*program_asked)(int))
{
    state& s = *state_;
    jack_client_t* c = s.client.get();
    if (s.server_gone) {
        tell_user("the JACK server has stopped; the run goes on without --thru");
        return false;
    }
    if (s.keyboard.port() == nullptr) {
        s.played = std::make_unique<played_word[]>(PLAYED_WORDS_PER_CYCLE);
        if (!s.keyboard.register_port(c, "keyboard")) {
            tell_user("the JACK server refused tonestep a MIDI input port; the run goes on without --thru");
            return false;
        }
    }
    s.thru = &thru;
    s.program_asked = program_asked;
    s.keyboard.start_reading(thru, program_asked);
    s.keyboard_watched = true;
    const std::string ours = quoted_for_shell(s.keyboard.full_name());
    const std::vector<keyboard_port> ports = jack_keyboard_ports(c);
    const std::optional<std::size_t> chosen = keyboard_port_named(ports, input);
    if (!chosen) {
        if (input.empty())
            tell_user("no MIDI keyboard found on JACK (no physical MIDI capture port); connect one with: "
                      "jack_connect KEYBOARD %s",
                      ours.c_str());
        else
            tell_user("no MIDI input %s on JACK (tonestep --inputs lists them); connect one with: "
                      "jack_connect KEYBOARD %s",
                      printable(input).c_str(), ours.c_str());
        return true;
    }
    const std::string& keyboard = ports[*chosen].address;
    const int connected = jack_connect(c, keyboard.c_str(), s.keyboard.full_name().c_str());
    if (connected != 0 && connected != EEXIST)
        tell_user("JACK did not connect %s to tonestep; connect it with: jack_connect %s %s", printable(keyboard).c_str(),
                  quoted_for_shell(keyboard).c_str(), ours.c_str());
    return true;
}

namespace {

// Stops reading the keyboard, then sends what it held released, in order with the rest.
void release_what_the_keyboard_holds(jack_midi_output::state& s, jack_midi_output& output)
{
    s.keyboard_watched = false;
    s.keyboard.stop_reading();
    // Once a cycle has ended after, the cycle no longer touches the thru.
    const std::uint64_t stopped_by = s.cycles.load(std::memory_order_acquire);
    wait_for_server(s, [&] { return s.cycles.load(std::memory_order_acquire) >= stopped_by + 2; });
    s.thru->release_held([&](std::uint32_t word) { output.send(word); });
    if (const std::uint64_t lost = s.keyboard.take_lost() + s.played_lost.exchange(0))
        tell_user("%llu messages from the keyboard were lost: more came in one JACK cycle than its MIDI buffer holds",
                  static_cast<unsigned long long>(lost));
}

}  // namespace

void jack_midi_output::stop_thru()
{
    state& s = *state_;
    if (s.thru == nullptr)
        return;
    release_what_the_keyboard_holds(s, *this);
    s.thru = nullptr;
}

void jack_midi_output::suspend()
{
    state& s = *state_;
    // Deactivating removes our connections, which is no loss to tell of. What the keyboard holds
    // is released first: no cycle runs while the program is stopped.
    if (s.thru != nullptr)
        release_what_the_keyboard_holds(s, *this);
    stop_watching(s);
    deliver_queued(s);
    if (!s.server_gone) {
        s.keyboard_kept_while_stopped.clear();
        if (s.thru != nullptr) {
            const char** connected = jack_port_get_connections(s.keyboard.port());
            for (const char** other = connected; other != nullptr && *other != nullptr; ++other)
                s.keyboard_kept_while_stopped.emplace_back(*other);
            jack_free(connected);
        }
        s.kept_while_stopped = deactivate_keeping_connections(s.client.get(), {s.port});
    }
}

void jack_midi_output::resume()
{
    state& s = *state_;
    if (!s.server_gone) {
        activate_with_connections(s.client.get(), s.kept_while_stopped);
        if (s.thru != nullptr) {
            for (const std::string& keyboard : s.keyboard_kept_while_stopped)
                jack_connect(s.client.get(), keyboard.c_str(), s.keyboard.full_name().c_str());
            s.keyboard.start_reading(*s.thru, s.program_asked);
            s.keyboard_watched = true;
        }
        wait_for_connections_in_force(s);
        // The instrument may have gone while we were stopped, and with the client inactive no
        // notice of it came: the watcher looks at once.
        s.something_gone = true;
        start_watching(s);
    }
}

jack_midi_output::~jack_midi_output()
{
    state& s = *state_;
    // The thru is not the device's: no cycle may reach it after this.
    s.keyboard.stop_reading();
    stop_watching(s);
    deliver_queued(s);
    if (!s.server_gone)
        deactivate_within_limit(s.client.get());
}
