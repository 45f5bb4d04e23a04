// Times what a MIDI thru adds, in the server's frames, beside a direct connection in the same
// cycles. A keyboard of its own ("keys", its port "out" marked physical, and "direct") plays one
// message a cycle on both ports at once, at an offset that moves through the period; an
// instrument of its own ("instrument", ports "thru" and "direct") takes them. "keys:direct" is
// connected to "instrument:direct" here; the thru under test connects "keys:out" to itself and
// itself to "instrument:thru". Each message is heard at the frame time of its cycle's start plus
// its offset; what is printed is how many frames after it was played it was heard.
// Usage: midi_thru_timer COUNT. Prints "# ready" once both clients run, waits for a line on
// standard input, plays COUNT messages, then prints "direct N" and "thru N" for each message
// heard (N frames added; "lost" when it was not heard within a second of the last).

#include <jack/jack.h>
#include <jack/midiport.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MOST_MESSAGES = 100000;

jack_client_t* keys = nullptr;
jack_client_t* instrument = nullptr;
jack_port_t* keys_out = nullptr;
jack_port_t* keys_direct = nullptr;
jack_port_t* heard_thru = nullptr;
jack_port_t* heard_direct = nullptr;

std::size_t count = 0;
std::atomic<bool> playing{false};
std::atomic<std::size_t> played{0};
// Filled by the process threads; read once playing has ended and a second has passed.
std::vector<jack_nframes_t> played_at;
std::vector<jack_nframes_t> thru_at;
std::vector<jack_nframes_t> direct_at;
std::atomic<std::size_t> thru_count{0};
std::atomic<std::size_t> direct_count{0};

std::uint8_t message_byte(std::size_t i, int which)
{
    // A note on, then its note off: nothing is left held, and a thru forwards both.
    const auto note = static_cast<std::uint8_t>(i / 2 % 128);
    if (which == 0)
        return i % 2 == 0 ? 0x90 : 0x80;
    if (which == 1)
        return note;
    return i % 2 == 0 ? 0x64 : 0x00;
}

int play(jack_nframes_t frames, void*)
{
    void* out = jack_port_get_buffer(keys_out, frames);
    void* direct = jack_port_get_buffer(keys_direct, frames);
    jack_midi_clear_buffer(out);
    jack_midi_clear_buffer(direct);
    const std::size_t i = played.load(std::memory_order_relaxed);
    if (!playing.load(std::memory_order_acquire) || i >= count)
        return 0;
    const jack_nframes_t offset = static_cast<jack_nframes_t>((i * 37) % frames);
    for (void* buffer : {out, direct}) {
        jack_midi_data_t* bytes = jack_midi_event_reserve(buffer, offset, 3);
        if (bytes != nullptr)
            for (int b = 0; b < 3; ++b)
                bytes[b] = message_byte(i, b);
    }
    played_at[i] = jack_last_frame_time(keys) + offset;
    played.store(i + 1, std::memory_order_release);
    return 0;
}

void take(jack_port_t* port, jack_nframes_t frames, std::vector<jack_nframes_t>& at, std::atomic<std::size_t>& n)
{
    void* buffer = jack_port_get_buffer(port, frames);
    const jack_nframes_t start = jack_last_frame_time(instrument);
    for (std::uint32_t e = 0; e < jack_midi_get_event_count(buffer); ++e) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, e) != 0 || n >= count)
            continue;
        at[n] = start + event.time;
        n.fetch_add(1, std::memory_order_release);
    }
}

int hear(jack_nframes_t frames, void*)
{
    take(heard_thru, frames, thru_at, thru_count);
    take(heard_direct, frames, direct_at, direct_count);
    return 0;
}

void print(const char* route, const std::vector<jack_nframes_t>& at, std::size_t heard)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i < heard)
            std::printf("%s %ld\n", route, static_cast<long>(static_cast<std::int32_t>(at[i] - played_at[i])));
        else
            std::printf("%s lost\n", route);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (count = std::strtoul(argv[1], nullptr, 10)) == 0 || count > MOST_MESSAGES) {
        std::fprintf(stderr, "usage: midi_thru_timer COUNT (1 to %zu)\n", MOST_MESSAGES);
        return 2;
    }
    played_at.assign(count, 0);
    thru_at.assign(count, 0);
    direct_at.assign(count, 0);
    keys = jack_client_open("keys", JackNoStartServer, nullptr);
    instrument = jack_client_open("instrument", JackNoStartServer, nullptr);
    if (keys == nullptr || instrument == nullptr) {
        std::fprintf(stderr, "midi_thru_timer: no JACK server\n");
        return 1;
    }
    keys_out = jack_port_register(keys, "out", JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
    keys_direct = jack_port_register(keys, "direct", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    heard_thru = jack_port_register(instrument, "thru", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    heard_direct = jack_port_register(instrument, "direct", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(keys, play, nullptr);
    jack_set_process_callback(instrument, hear, nullptr);
    if (keys_out == nullptr || keys_direct == nullptr || heard_thru == nullptr || heard_direct == nullptr ||
        jack_activate(keys) != 0 || jack_activate(instrument) != 0 ||
        jack_connect(keys, "keys:direct", "instrument:direct") != 0) {
        std::fprintf(stderr, "midi_thru_timer: cannot register, activate or connect\n");
        return 1;
    }
    std::printf("# ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    playing = true;
    while (played.load(std::memory_order_acquire) < count)
        usleep(10000);
    // Whatever comes later than a second after the last message is lost.
    for (int waited = 0; waited < 100 && (thru_count < count || direct_count < count); ++waited)
        usleep(10000);
    jack_deactivate(keys);
    jack_deactivate(instrument);
    print("direct", direct_at, direct_count);
    print("thru", thru_at, thru_count);
    jack_client_close(keys);
    jack_client_close(instrument);
    return 0;
}
