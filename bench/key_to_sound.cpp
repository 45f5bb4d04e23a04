// How long after a key press tonestep's first sound leaves it: starts tonestep with a pipe as
// its standard input on a running JACK server (with no MIDI port, so that the built-in
// synthesizer plays), records what tonestep:left plays, and times each key press against the
// first sample of sound, in the server's own frame clock.
// Usage: key_to_sound TONESTEP TRIALS; prints one line per trial, in milliseconds.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr float SOUND = 1e-4F;  // -80 dBFS
constexpr auto FALLEN_SILENT = std::chrono::seconds(3);

jack_client_t* client = nullptr;
jack_port_t* input = nullptr;
std::atomic<bool> armed{false};
std::atomic<jack_nframes_t> first_sound{0};

int listen(jack_nframes_t frames, void*)
{
    if (!armed)
        return 0;
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(input, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        if (std::fabs(samples[i]) > SOUND) {
            first_sound = jack_last_frame_time(client) + i;
            armed = false;
            break;
        }
    }
    return 0;
}

void press(int key_pipe)
{
    if (write(key_pipe, "a", 1) != 1) {
        std::fprintf(stderr, "key_to_sound: tonestep stopped reading keys\n");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: key_to_sound TONESTEP TRIALS\n");
        return 2;
    }
    const int trials = std::atoi(argv[2]);
    client = jack_client_open("key-to-sound", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "key_to_sound: no JACK server\n");
        return 1;
    }
    input = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, listen, nullptr);
    jack_activate(client);
    const double rate = jack_get_sample_rate(client);

    int keys[2];
    int output[2];
    if (pipe(keys) != 0 || pipe(output) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keys[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, keys[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t tonestep = 0;
    char* child_argv[] = {argv[1], nullptr};
    if (posix_spawn(&tonestep, argv[1], &actions, nullptr, child_argv, environ) != 0) {
        std::fprintf(stderr, "key_to_sound: cannot start %s\n", argv[1]);
        return 1;
    }
    close(keys[0]);
    close(output[1]);
    char prompt[64];
    if (read(output[0], prompt, sizeof prompt) <= 0)
        return 1;
    while (jack_connect(client, "tonestep:left", jack_port_name(input)) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Each key press finds the program as a user would: waiting, with everything silent.
    for (int trial = 0; trial < trials; ++trial) {
        std::this_thread::sleep_for(FALLEN_SILENT);
        first_sound = 0;
        armed = true;
        const jack_nframes_t pressed = jack_frame_time(client);
        press(keys[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (first_sound == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (first_sound == 0) {
            std::printf("no sound\n");
        } else {
            const auto frames = static_cast<std::int32_t>(first_sound - pressed);
            std::printf("%.1f\n", 1000.0 * frames / rate);
        }
        std::fflush(stdout);
        press(keys[1]);
    }
    if (write(keys[1], "q", 1) != 1)
        return 1;
    close(keys[1]);
    int status = 0;
    waitpid(tonestep, &status, 0);
    jack_client_close(client);
    return 0;
}
