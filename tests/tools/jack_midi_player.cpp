// A JACK MIDI output port standing in for a keyboard: it plays what its standard input asks, a
// cycle at a time, and tells at which frames it went.
//
// Each input line "OFFSET: BYTES" is one event of the next block, at that frame of the cycle;
// BYTES are hex bytes, "HH*N" N copies of one (for a System Exclusive message as long as a
// buffer takes). A line "go" ends a block: one cycle writes it whole, blocks in the order given,
// one a cycle. For each event written, a line "sent FRAME: BYTES" (FRAME the server's frame time,
// the cycle's first frame and the offset, as jack_midi_recorder prints it; an event longer than
// 16 bytes as "[N bytes]"), or "lost FRAME" when the buffer had no room; then "# sent" once the
// block is done. Its first line, "# ready", comes once its port plays.
// Usage: jack_midi_player CLIENT-NAME [--physical]; with --physical the port is marked as a
// physical one, as a USB keyboard's bridged port is. Runs until SIGTERM or SIGINT.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A block goes to the process thread as its size in bytes, then each event as its offset, its
// size and its bytes; the process thread answers with the block's cycle start and, per event,
// whether it was written.
struct event {
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
};

jack_client_t* client = nullptr;
jack_port_t* output = nullptr;
jack_ringbuffer_t* blocks = nullptr;
jack_ringbuffer_t* answers = nullptr;
volatile std::sig_atomic_t stop = 0;

int play(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(output, frames);
    jack_midi_clear_buffer(buffer);
    std::uint32_t size = 0;
    if (jack_ringbuffer_peek(blocks, reinterpret_cast<char*>(&size), sizeof size) != sizeof size ||
        jack_ringbuffer_read_space(blocks) < sizeof size + size)
        return 0;
    jack_ringbuffer_read_advance(blocks, sizeof size);
    const jack_nframes_t start = jack_last_frame_time(client);
    jack_ringbuffer_write(answers, reinterpret_cast<const char*>(&start), sizeof start);
    while (size > 0) {
        std::uint32_t head[2];
        jack_ringbuffer_read(blocks, reinterpret_cast<char*>(head), sizeof head);
        size -= static_cast<std::uint32_t>(sizeof head) + head[1];
        jack_midi_data_t* bytes =
            head[0] < frames ? jack_midi_event_reserve(buffer, head[0], head[1]) : nullptr;
        if (bytes != nullptr)
            jack_ringbuffer_read(blocks, reinterpret_cast<char*>(bytes), head[1]);
        else
            jack_ringbuffer_read_advance(blocks, head[1]);
        const char written = bytes != nullptr ? 1 : 0;
        jack_ringbuffer_write(answers, &written, 1);
    }
    return 0;
}

bool parse_event(const std::string& line, event& parsed)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    parsed.offset = static_cast<std::uint32_t>(std::strtoul(line.substr(0, colon).c_str(), nullptr, 10));
    std::istringstream tokens(line.substr(colon + 1));
    std::string token;
    while (tokens >> token) {
        const auto star = token.find('*');
        const auto byte = static_cast<std::uint8_t>(std::strtoul(token.substr(0, star).c_str(), nullptr, 16));
        const std::size_t copies = star == std::string::npos ? 1 : std::strtoul(token.c_str() + star + 1, nullptr, 10);
        parsed.bytes.insert(parsed.bytes.end(), copies, byte);
    }
    return !parsed.bytes.empty();
}

// Prints what the process thread has answered for the blocks sent, oldest first.
void print_answers(std::deque<std::vector<event>>& sent)
{
    while (!sent.empty()) {
        const std::vector<event>& block = sent.front();
        if (jack_ringbuffer_read_space(answers) < sizeof(jack_nframes_t) + block.size())
            return;
        jack_nframes_t start = 0;
        jack_ringbuffer_read(answers, reinterpret_cast<char*>(&start), sizeof start);
        for (const event& e : block) {
            char written = 0;
            jack_ringbuffer_read(answers, &written, 1);
            const unsigned long frame = static_cast<jack_nframes_t>(start + e.offset);
            if (!written) {
                std::printf("lost %lu\n", frame);
                continue;
            }
            std::printf("sent %lu:", frame);
            if (e.bytes.size() > 16)
                std::printf(" [%zu bytes]", e.bytes.size());
            else
                for (const std::uint8_t b : e.bytes)
                    std::printf(" %02x", b);
            std::printf("\n");
        }
        std::printf("# sent\n");
        std::fflush(stdout);
        sent.pop_front();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--physical") != 0)) {
        std::fprintf(stderr, "usage: jack_midi_player CLIENT-NAME [--physical]\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    blocks = jack_ringbuffer_create(8 * 1024 * 1024);
    answers = jack_ringbuffer_create(1024 * 1024);
    client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_midi_player: no JACK server\n");
        return 1;
    }
    const unsigned long flags = JackPortIsOutput | (argc == 3 ? JackPortIsPhysical | JackPortIsTerminal : 0);
    output = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, flags, 0);
    jack_set_process_callback(client, play, nullptr);
    if (output == nullptr || jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_midi_player: cannot register or activate\n");
        return 1;
    }
    std::printf("# ready\n");
    std::fflush(stdout);
    std::deque<std::vector<event>> sent;
    std::vector<event> block;
    std::string pending;
    bool input_open = true;
    while (!stop) {
        print_answers(sent);
        pollfd in{0, POLLIN, 0};
        if (!input_open || poll(&in, 1, 5) <= 0) {
            if (!input_open)
                usleep(5000);
            continue;
        }
        char chunk[65536];
        const ssize_t got = read(0, chunk, sizeof chunk);
        if (got <= 0) {
            input_open = false;
            continue;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "go") {
                std::uint32_t size = 0;
                for (const event& e : block)
                    size += static_cast<std::uint32_t>(2 * sizeof(std::uint32_t) + e.bytes.size());
                while (jack_ringbuffer_write_space(blocks) < sizeof size + size && !stop) {
                    print_answers(sent);
                    usleep(1000);
                }
                // Written whole before its size, which is what the process thread looks for.
                std::vector<char> record(sizeof size + size);
                std::memcpy(record.data(), &size, sizeof size);
                std::size_t at = sizeof size;
                for (const event& e : block) {
                    const std::uint32_t head[2] = {e.offset, static_cast<std::uint32_t>(e.bytes.size())};
                    std::memcpy(record.data() + at, head, sizeof head);
                    std::memcpy(record.data() + at + sizeof head, e.bytes.data(), e.bytes.size());
                    at += sizeof head + e.bytes.size();
                }
                jack_ringbuffer_write(blocks, record.data(), record.size());
                sent.push_back(std::move(block));
                block.clear();
            } else {
                event parsed;
                if (parse_event(line, parsed))
                    block.push_back(std::move(parsed));
            }
        }
    }
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
