// A JACK MIDI input port that keeps every message it receives, however many arrive in one
// cycle, and prints each as a line of hex bytes after the time it arrived and the frame it is
// heard at ("8211034567 1234567: 90 45 64"), a System Exclusive message whole on one line.
//
// The time is the monotonic clock's (CLOCK_MONOTONIC, Python's time.monotonic), in
// microseconds, read in the cycle the message came in: the server's frame count is no clock,
// since a server that wakes up late, on a busy machine, never counts the frames of the cycles it
// missed. The frame is the server's frame time of the message within its cycle (the cycle's
// first frame and the event's offset), the time an instrument in the graph hears it at: how far
// apart two messages are heard, as long as no cycle between them was missed. Its first line,
// "# ready", comes once its port takes in messages.
// Usage: jack_midi_recorder CLIENT-NAME; runs until SIGTERM or SIGINT.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Each message is queued as its size, the time it arrived, the frame it is heard at, then its
// bytes.
using message_size = std::uint32_t;
using microseconds = std::uint64_t;

jack_client_t* client = nullptr;
jack_port_t* input = nullptr;
jack_ringbuffer_t* queue = nullptr;
std::atomic<bool> overflowed{false};
volatile std::sig_atomic_t stop = 0;

microseconds monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<microseconds>(now.tv_sec) * 1000000 + static_cast<microseconds>(now.tv_nsec) / 1000;
}

int record(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(input, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    const microseconds arrived = monotonic_now();
    const jack_nframes_t cycle_start = jack_last_frame_time(client);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        const auto size = static_cast<message_size>(event.size);
        const jack_nframes_t heard = cycle_start + event.time;
        if (jack_ringbuffer_write_space(queue) < sizeof size + sizeof arrived + sizeof heard + size) {
            overflowed = true;
            continue;
        }
        jack_ringbuffer_write(queue, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(queue, reinterpret_cast<const char*>(&arrived), sizeof arrived);
        jack_ringbuffer_write(queue, reinterpret_cast<const char*>(&heard), sizeof heard);
        jack_ringbuffer_write(queue, reinterpret_cast<const char*>(event.buffer), size);
    }
    return 0;
}

void print_recorded()
{
    message_size size = 0;
    // The size is taken only once the times and the bytes after it are there too.
    while (jack_ringbuffer_peek(queue, reinterpret_cast<char*>(&size), sizeof size) == sizeof size &&
           jack_ringbuffer_read_space(queue) >= sizeof size + sizeof(microseconds) + sizeof(jack_nframes_t) + size) {
        jack_ringbuffer_read_advance(queue, sizeof size);
        microseconds arrived = 0;
        jack_ringbuffer_read(queue, reinterpret_cast<char*>(&arrived), sizeof arrived);
        jack_nframes_t heard = 0;
        jack_ringbuffer_read(queue, reinterpret_cast<char*>(&heard), sizeof heard);
        std::printf("%llu %lu:", static_cast<unsigned long long>(arrived), static_cast<unsigned long>(heard));
        for (message_size b = 0; b < size; ++b) {
            unsigned char byte = 0;
            jack_ringbuffer_read(queue, reinterpret_cast<char*>(&byte), 1);
            std::printf(" %02x", byte);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: jack_midi_recorder CLIENT-NAME\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    queue = jack_ringbuffer_create(16 * 1024 * 1024);
    client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_midi_recorder: no JACK server\n");
        return 1;
    }
    input = jack_port_register(client, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, record, nullptr);
    if (input == nullptr || jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_midi_recorder: cannot register or activate\n");
        return 1;
    }
    std::printf("# ready\n");
    std::fflush(stdout);
    while (!stop) {
        print_recorded();
        usleep(10000);
    }
    jack_deactivate(client);
    print_recorded();
    jack_client_close(client);
    if (overflowed)
        std::fprintf(stderr, "jack_midi_recorder: messages lost to a full queue\n");
    return overflowed ? 1 : 0;
}
