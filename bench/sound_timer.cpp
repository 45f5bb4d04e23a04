// Times sound against the JACK server's own frame clock. The tool is the server's speakers: a
// client with two physical playback ports, so that on a server started without playback ports
// of its own (jackd -d dummy -P 0) every program that plays to the first playback ports plays
// into it, from its first frame on.
//
//   sound_timer start [--type TEXT] [--quit TEXT] -- COMMAND...
//       Starts COMMAND with TEXT already waiting on its standard input, and prints the
//       milliseconds from the start to its first line of output and to its first sound, and the
//       megabytes it has held at most a second after that (its peak resident set).
//   sound_timer keys --ready TEXT --press TEXT --release TEXT --quit TEXT --presses N
//                    --gap-ms MS [--settle-ms MS] -- COMMAND...
//       Starts COMMAND, waits until its output holds the ready text and then settle-ms more,
//       then types a press, a release, a press... each gap-ms after the one before, and prints
//       the milliseconds from each press to its sound, one a line. %d in a press stands for its
//       number, counted from 0.
//   sound_timer exit -- COMMAND...
//       Prints the milliseconds from COMMAND's start to its end.
//   sound_timer midi --ready TEXT --to REGEX --quit TEXT --presses N --gap-ms MS [--type TEXT]
//                    [--settle-ms MS] -- COMMAND...
//       As keys, but each press and release is a MIDI note-on and note-off (note 60, velocity
//       100, channel 1) from a MIDI keyboard of the tool's own, a second client ("keyboard",
//       port "out") connected to the first MIDI input port whose name matches REGEX once the
//       command is ready. Each is sent at the first frame of a cycle, and timed from that frame:
//       the milliseconds from the keyboard to the sound.
//
// A start's sound is its first sample louder than -80 dBFS. A press's is found in a recording
// afterwards: the first stretch of 128 frames (longer than a period of the test note) after the
// press that peaks at half as much again as the stretch before it, and in it the first sample
// louder than that stretch (and than -80 dBFS). After silence that is the first sound at all;
// while a release still rings, which only decays, it is the new note's attack. Every wait has a
// limit; the command is killed if it outlives it.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr float SILENCE = 1e-4F;  // -80 dBFS
constexpr auto SOUND_TIMEOUT = 10s;
constexpr auto EXIT_TIMEOUT = 10s;
constexpr auto READY_TIMEOUT = 30s;
constexpr int CHANNELS = 2;

jack_client_t* client = nullptr;
jack_port_t* speakers[CHANNELS] = {};

// Set by the main thread, read by the process callback.
std::atomic<bool> armed{false};
std::atomic<jack_nframes_t> armed_from{0};
// Set by the process callback.
std::atomic<jack_nframes_t> onset{0};
std::atomic<bool> heard{false};
// The level of every frame (the louder channel) from recording_from on, while it is set.
constexpr double RECORDING_SECONDS = 300;
std::vector<float> levels;
std::atomic<jack_nframes_t> recording_from{0};
std::atomic<bool> recording{false};

// The frame after the last cycle the server has run, for frame_now().
std::atomic<jack_nframes_t> next_cycle_frame{0};
std::atomic<bool> cycle_run{false};

int listen(jack_nframes_t frames, void*)
{
    const jack_nframes_t first = jack_last_frame_time(client);
    next_cycle_frame.store(first + frames, std::memory_order_release);
    cycle_run.store(true, std::memory_order_release);
    const bool listening = armed.load(std::memory_order_acquire);
    const jack_nframes_t from = armed_from.load(std::memory_order_acquire);
    std::optional<jack_nframes_t> found;
    for (jack_port_t* port : speakers) {
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const float level = std::fabs(samples[i]);
            if (listening && level > SILENCE && static_cast<std::int32_t>(first + i - from) >= 0 &&
                (!found || first + i < *found))
                found = first + i;
        }
    }
    if (found) {
        onset.store(*found, std::memory_order_release);
        armed.store(false, std::memory_order_release);
        heard.store(true, std::memory_order_release);
    }
    if (recording.load(std::memory_order_acquire)) {
        const jack_nframes_t start = recording_from.load(std::memory_order_acquire);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(speakers[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(speakers[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const auto index = static_cast<std::size_t>(static_cast<std::uint32_t>(first + i - start));
            if (index < levels.size())
                levels[index] = std::max(std::fabs(left[i]), std::fabs(right[i]));
        }
    }
    return 0;
}

// The frame of the server's clock at this moment. jack_frame_time() runs on by the wall clock from
// the start of the last cycle; when the machine held the server back, the cycles to come still
// begin at the frame after the last one, and what a program plays in answer to something typed
// now would seem to sound before it was typed. No answer can sound before the next cycle.
jack_nframes_t frame_now()
{
    const jack_nframes_t estimate = jack_frame_time(client);
    if (!cycle_run.load(std::memory_order_acquire))
        return estimate;
    const jack_nframes_t next_cycle = next_cycle_frame.load(std::memory_order_acquire);
    return static_cast<std::int32_t>(estimate - next_cycle) > 0 ? next_cycle : estimate;
}

double milliseconds(jack_nframes_t from, jack_nframes_t to)
{
    return 1000.0 * static_cast<std::int32_t>(to - from) / jack_get_sample_rate(client);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "sound_timer: %s\n", what);
    std::exit(1);
}

struct child {
    pid_t pid = -1;
    int input = -1;   // its standard input
    int output = -1;  // its standard output
    std::string seen;

    // Typed text waits in the pipe before the program starts.
    child(char** argv, const std::string& typed_at_start)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            fail("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (!typed_at_start.empty() &&
            write(in[1], typed_at_start.data(), typed_at_start.size()) != static_cast<ssize_t>(typed_at_start.size()))
            fail("cannot type ahead");
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
            fail("cannot start the command");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        fcntl(output, F_SETFL, O_NONBLOCK);
    }

    ~child()
    {
        if (input >= 0)
            close(input);
        if (pid > 0 && !wait_for_exit(EXIT_TIMEOUT)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(output);
    }

    // Reads what the program has written, waiting up to the deadline for text to appear.
    bool wait_for_output(const std::string& text, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            char chunk[4096];
            ssize_t count = 0;
            while ((count = read(output, chunk, sizeof chunk)) > 0)
                seen.append(chunk, static_cast<std::size_t>(count));
            if (seen.find(text) != std::string::npos)
                return true;
            if (count == 0)
                return false;  // the program has closed its output
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return false;
            pollfd waited{output, POLLIN, 0};
            poll(&waited, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
    }

    // The most it has held in memory so far, in kilobytes (the peak of its resident set, which
    // starts anew with the program, unlike what wait4 reports after posix_spawn's shared start).
    long peak_kilobytes() const
    {
        std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        long kilobytes = -1;
        char line[256];
        while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                kilobytes = std::atol(line + 6);
        }
        if (status != nullptr)
            std::fclose(status);
        return kilobytes;
    }

    void type(const std::string& text)
    {
        if (input >= 0 && write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            fail("the command stopped reading its input");
    }

    void close_input()
    {
        if (input >= 0)
            close(input);
        input = -1;
    }

    bool wait_for_exit(std::chrono::steady_clock::duration limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            char chunk[4096];
            while (read(output, chunk, sizeof chunk) > 0) {
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

// Arms the listener for the first sound from this moment on.
jack_nframes_t arm()
{
    heard.store(false, std::memory_order_release);
    const jack_nframes_t now = frame_now();
    armed_from.store(now, std::memory_order_release);
    armed.store(true, std::memory_order_release);
    return now;
}

void print_ms(std::optional<double> value)
{
    if (value)
        std::printf("%.1f", *value);
    else
        std::printf("-");
}

struct options {
    std::string type, quit, ready, press, release, to;
    int presses = 1;
    int gap_ms = 700;
    int settle_ms = 0;
    char** command = nullptr;
};

options parse(int argc, char** argv)
{
    options parsed;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--") {
            parsed.command = argv + i + 1;
            break;
        }
        if (i + 1 >= argc)
            fail("an option without its value");
        const char* value = argv[++i];
        if (name == "--type")
            parsed.type = value;
        else if (name == "--quit")
            parsed.quit = value;
        else if (name == "--ready")
            parsed.ready = value;
        else if (name == "--press")
            parsed.press = value;
        else if (name == "--release")
            parsed.release = value;
        else if (name == "--presses")
            parsed.presses = std::atoi(value);
        else if (name == "--gap-ms")
            parsed.gap_ms = std::atoi(value);
        else if (name == "--settle-ms")
            parsed.settle_ms = std::atoi(value);
        else if (name == "--to")
            parsed.to = value;
        else
            fail("an unknown option");
    }
    if (parsed.command == nullptr || parsed.command[0] == nullptr)
        fail("no command");
    return parsed;
}

// Escapes as \n in the options stand for new lines.
std::string unescaped(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            plain += '\n';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

void time_start(const options& o)
{
    const jack_nframes_t started = arm();
    child program(o.command, unescaped(o.type));
    const auto deadline = std::chrono::steady_clock::now() + SOUND_TIMEOUT;
    std::optional<double> first_line;
    std::optional<double> first_sound;
    while (std::chrono::steady_clock::now() < deadline && (!first_line || !first_sound)) {
        if (!first_line && program.wait_for_output("\n", std::chrono::steady_clock::now()))
            first_line = milliseconds(started, jack_frame_time(client));
        if (!first_sound && heard.load(std::memory_order_acquire))
            first_sound = milliseconds(started, onset.load(std::memory_order_acquire));
        std::this_thread::sleep_for(200us);
    }
    armed.store(false, std::memory_order_release);
    // Once it has sounded, as the SoundFont's loading goes on for a moment after.
    std::this_thread::sleep_for(1s);
    const long peak = program.peak_kilobytes();
    program.type(unescaped(o.quit));
    program.close_input();
    print_ms(first_line);
    std::printf(" ");
    print_ms(first_sound);
    if (peak >= 0)
        std::printf(" %.1f\n", static_cast<double>(peak) / 1024);
    else
        std::printf(" -\n");
}

// Where the press's sound starts in the recording, in frames from the press; none within limit.
std::optional<std::size_t> onset_after(std::size_t pressed, std::size_t limit)
{
    constexpr std::size_t STRETCH = 128;
    constexpr float RISE = 1.5F;
    auto peak_of = [](std::size_t from) {
        return *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(from),
                                 levels.begin() + static_cast<std::ptrdiff_t>(from + STRETCH));
    };
    if (pressed < STRETCH)
        return std::nullopt;
    float before = peak_of(pressed - STRETCH);
    for (std::size_t from = pressed; from + STRETCH <= std::min(levels.size(), pressed + limit); from += STRETCH) {
        const float peak = peak_of(from);
        if (peak > std::max(SILENCE, RISE * before)) {
            for (std::size_t frame = from; frame < from + STRETCH; ++frame) {
                if (levels[frame] > std::max(SILENCE, before))
                    return frame - pressed;
            }
        }
        before = peak;
    }
    return std::nullopt;
}

// Records while it presses and releases a key every gap, press(n) returning the frame the n-th
// press is timed from, then prints the milliseconds from each press to its sound.
template <typename Press, typename Release>
void time_presses(const options& o, Press&& press, Release&& release)
{
    recording_from.store(jack_frame_time(client), std::memory_order_release);
    recording.store(true, std::memory_order_release);
    // A key every gap: press, release, press...
    const auto gap = std::chrono::milliseconds(o.gap_ms);
    auto next_key = std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(gap, 500ms);
    std::vector<jack_nframes_t> pressed;
    for (int n = 0; n < o.presses; ++n) {
        std::this_thread::sleep_until(next_key);
        pressed.push_back(press(n));
        next_key += gap;
        std::this_thread::sleep_until(next_key);
        release();
        next_key += gap;
    }
    std::this_thread::sleep_until(next_key + 500ms);
    recording.store(false, std::memory_order_release);

    const jack_nframes_t start = recording_from.load(std::memory_order_acquire);
    const auto limit = static_cast<std::size_t>(jack_get_sample_rate(client)) / 2;
    for (std::size_t i = 0; i < pressed.size(); ++i) {
        const auto at = static_cast<std::size_t>(static_cast<std::uint32_t>(pressed[i] - start));
        // No further than the next press.
        const std::size_t until = i + 1 < pressed.size()
                                      ? static_cast<std::size_t>(static_cast<std::uint32_t>(pressed[i + 1] - pressed[i]))
                                      : limit;
        const auto frames = onset_after(at, std::min(limit, until));
        print_ms(frames ? std::optional<double>(1000.0 * static_cast<double>(*frames) / jack_get_sample_rate(client))
                        : std::nullopt);
        std::printf("\n");
    }
}

void time_keys(const options& o)
{
    child program(o.command, "");
    if (!program.wait_for_output(unescaped(o.ready), std::chrono::steady_clock::now() + READY_TIMEOUT))
        fail("the command did not become ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
    time_presses(
        o,
        [&](int n) {
            std::string text = unescaped(o.press);
            if (const auto number = text.find("%d"); number != std::string::npos)
                text.replace(number, 2, std::to_string(n));
            const jack_nframes_t now = frame_now();
            program.type(text);
            return now;
        },
        [&] { program.type(unescaped(o.release)); });
    program.type(unescaped(o.quit));
    program.close_input();
}

// The MIDI keyboard of midi mode: a client of its own, so that the graph runs keyboard, then the
// command, then the speakers, all in one cycle, as with a keyboard of the machine's.
jack_client_t* keyboard_client = nullptr;
jack_port_t* keyboard_out = nullptr;
constexpr int NOTHING_TO_PLAY = 0;
std::atomic<int> to_play{NOTHING_TO_PLAY};  // a status byte, sent with note 60 in the next cycle
std::atomic<jack_nframes_t> played_at{0};
std::atomic<bool> played{false};

int play_keyboard(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(keyboard_out, frames);
    jack_midi_clear_buffer(buffer);
    const int status = to_play.exchange(NOTHING_TO_PLAY, std::memory_order_acq_rel);
    if (status != NOTHING_TO_PLAY) {
        if (jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, 3)) {
            event[0] = static_cast<jack_midi_data_t>(status);
            event[1] = 60;
            event[2] = status == 0x90 ? 100 : 0;
        }
        played_at.store(jack_last_frame_time(keyboard_client), std::memory_order_release);
        played.store(true, std::memory_order_release);
    }
    return 0;
}

// Sends one message in the next cycle; the first frame of the cycle it went in.
jack_nframes_t play_note(int status)
{
    played.store(false, std::memory_order_release);
    to_play.store(status, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!played.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline)
            fail("the keyboard's cycle did not run");
        std::this_thread::sleep_for(200us);
    }
    return played_at.load(std::memory_order_acquire);
}

void connect_keyboard(const std::string& to)
{
    const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
    for (;;) {
        const char** ports = jack_get_ports(keyboard_client, to.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        const std::string found = ports != nullptr && ports[0] != nullptr ? ports[0] : "";
        jack_free(ports);
        if (!found.empty()) {
            const int connected = jack_connect(keyboard_client, jack_port_name(keyboard_out), found.c_str());
            if (connected != 0 && connected != EEXIST)
                fail("cannot connect the keyboard");
            return;
        }
        if (std::chrono::steady_clock::now() > deadline)
            fail("no MIDI input port to play into");
        std::this_thread::sleep_for(20ms);
    }
}

void time_midi(const options& o)
{
    keyboard_client = jack_client_open("keyboard", JackNoStartServer, nullptr);
    if (keyboard_client == nullptr)
        fail("no JACK server for the keyboard");
    keyboard_out = jack_port_register(keyboard_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (keyboard_out == nullptr)
        fail("cannot register the keyboard's port");
    jack_set_process_callback(keyboard_client, play_keyboard, nullptr);
    if (jack_activate(keyboard_client) != 0)
        fail("cannot activate the keyboard");
    child program(o.command, unescaped(o.type));
    if (!program.wait_for_output(unescaped(o.ready), std::chrono::steady_clock::now() + READY_TIMEOUT))
        fail("the command did not become ready");
    connect_keyboard(o.to);
    std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
    time_presses(o, [](int) { return play_note(0x90); }, [] { play_note(0x80); });
    program.type(unescaped(o.quit));
    program.close_input();
    jack_deactivate(keyboard_client);
    jack_client_close(keyboard_client);
}

void time_exit(const options& o)
{
    const jack_nframes_t started = jack_frame_time(client);
    child program(o.command, "");
    program.close_input();
    if (!program.wait_for_exit(EXIT_TIMEOUT))
        fail("the command did not end");
    std::printf("%.1f\n", milliseconds(started, jack_frame_time(client)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sound_timer start|keys|exit|midi [OPTIONS] -- COMMAND...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const options o = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    client = jack_client_open("speakers", JackNoStartServer, nullptr);
    if (client == nullptr)
        fail("no JACK server");
    for (int channel = 0; channel < CHANNELS; ++channel) {
        const std::string name = "playback_" + std::to_string(channel + 1);
        speakers[channel] = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0);
        if (speakers[channel] == nullptr)
            fail("cannot register the speakers' ports");
    }
    levels.assign(static_cast<std::size_t>(RECORDING_SECONDS * jack_get_sample_rate(client)), 0.0F);
    jack_set_process_callback(client, listen, nullptr);
    if (jack_activate(client) != 0)
        fail("cannot activate");
    if (mode == "start")
        time_start(o);
    else if (mode == "keys")
        time_keys(o);
    else if (mode == "exit")
        time_exit(o);
    else if (mode == "midi")
        time_midi(o);
    else
        fail("unknown mode");
    std::fflush(stdout);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
