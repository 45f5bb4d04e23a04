// A MIDI keyboard for the end-to-end tests: a JACK client with one MIDI output port, "out", that
// plays what the test writes on its standard input, a line at a time. Each line is one JACK event,
// its bytes in hex ("90 3c 64"), sent at the first frame of the next cycle; a line may hold any
// bytes a keyboard could send (running status, several messages, a part of one). "# ready" is
// printed once the port plays, and each line is answered "sent FRAME" once it has gone, FRAME
// the server's frame time of the cycle it went in.
// Usage: jack_midi_keyboard CLIENT-NAME [--physical]; runs until its input ends, or SIGTERM.
// --physical registers the port as a physical one, as a keyboard's driver does.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A line's bytes: more than any test sends in one event.
constexpr std::size_t LONGEST_EVENT = 4096;

jack_client_t* client = nullptr;
jack_port_t* output = nullptr;
jack_ringbuffer_t* to_send = nullptr;  // each event: its size, then its bytes
jack_ringbuffer_t* sent = nullptr;     // the frame of each event sent

int play(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(output, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t cycle_start = jack_last_frame_time(client);
    std::uint32_t size = 0;
    while (jack_ringbuffer_peek(to_send, reinterpret_cast<char*>(&size), sizeof size) == sizeof size &&
           jack_ringbuffer_read_space(to_send) >= sizeof size + size) {
        jack_ringbuffer_read_advance(to_send, sizeof size);
        if (jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size))
            jack_ringbuffer_read(to_send, reinterpret_cast<char*>(event), size);
        else
            jack_ringbuffer_read_advance(to_send, size);
        jack_ringbuffer_write(sent, reinterpret_cast<const char*>(&cycle_start), sizeof cycle_start);
    }
    return 0;
}

void print_sent()
{
    jack_nframes_t frame = 0;
    while (jack_ringbuffer_read_space(sent) >= sizeof frame) {
        jack_ringbuffer_read(sent, reinterpret_cast<char*>(&frame), sizeof frame);
        std::printf("sent %lu\n", static_cast<unsigned long>(frame));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: jack_midi_keyboard CLIENT-NAME [--physical]\n");
        return 2;
    }
    const bool physical = argc > 2 && std::strcmp(argv[2], "--physical") == 0;
    client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_midi_keyboard: no JACK server\n");
        return 1;
    }
    const unsigned long flags = JackPortIsOutput | (physical ? JackPortIsPhysical | JackPortIsTerminal : 0);
    output = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, flags, 0);
    to_send = jack_ringbuffer_create(1 << 20);
    sent = jack_ringbuffer_create(1 << 16);
    if (output == nullptr || to_send == nullptr || sent == nullptr) {
        std::fprintf(stderr, "jack_midi_keyboard: cannot make the port\n");
        return 1;
    }
    jack_set_process_callback(client, play, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_midi_keyboard: cannot activate\n");
        return 1;
    }
    std::printf("# ready\n");
    std::fflush(stdout);
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        std::vector<std::uint8_t> bytes;
        for (const char* at = line.c_str(); *at != '\0' && bytes.size() < LONGEST_EVENT;) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(at, &end, 16);
            if (end == at)
                break;
            bytes.push_back(static_cast<std::uint8_t>(value));
            at = end;
        }
        line.clear();
        if (bytes.empty())
            continue;
        const auto size = static_cast<std::uint32_t>(bytes.size());
        while (jack_ringbuffer_write_space(to_send) < sizeof size + size)
            usleep(1000);
        jack_ringbuffer_write(to_send, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(to_send, reinterpret_cast<const char*>(bytes.data()), size);
        // Each line is answered before the next is read, so that the test knows when it went.
        for (int tries = 0; jack_ringbuffer_read_space(sent) < sizeof(jack_nframes_t) && tries < 5000; ++tries)
            usleep(1000);
        print_sent();
    }
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
