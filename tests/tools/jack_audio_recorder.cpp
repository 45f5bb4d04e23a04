// Records what a JACK client plays: two input ports, connected to SOURCE:left and SOURCE:right
// whenever those exist, written to FILE as interleaved 32-bit float stereo frames. Frames are
// written as they arrive, silent ones included, so the file's size tells how far the recording
// has come. Prints "recording at RATE" once it runs.
// Usage: jack_audio_recorder CLIENT-NAME SOURCE-CLIENT FILE; runs until SIGTERM or SIGINT.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr int CHANNELS = 2;
const char* const CHANNEL_NAMES[CHANNELS] = {"left", "right"};
jack_port_t* inputs[CHANNELS] = {};
jack_ringbuffer_t* queue = nullptr;
volatile std::sig_atomic_t stop = 0;

int record(jack_nframes_t frames, void*)
{
    const float* channel[CHANNELS];
    for (int c = 0; c < CHANNELS; ++c)
        channel[c] = static_cast<const float*>(jack_port_get_buffer(inputs[c], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const float frame[CHANNELS] = {channel[0][i], channel[1][i]};
        jack_ringbuffer_write(queue, reinterpret_cast<const char*>(frame), sizeof frame);
    }
    return 0;
}

void write_recorded(std::FILE* file)
{
    jack_ringbuffer_data_t parts[2];
    jack_ringbuffer_get_read_vector(queue, parts);
    std::size_t written = 0;
    for (const auto& part : parts) {
        const std::size_t whole_frames = part.len / (sizeof(float) * CHANNELS) * (sizeof(float) * CHANNELS);
        written += std::fwrite(part.buf, 1, whole_frames, file);
        if (whole_frames != part.len)
            break;
    }
    jack_ringbuffer_read_advance(queue, written);
    std::fflush(file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: jack_audio_recorder CLIENT-NAME SOURCE-CLIENT FILE\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    std::FILE* file = std::fopen(argv[3], "wb");
    queue = jack_ringbuffer_create(64 * 1024 * 1024);
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (file == nullptr || client == nullptr) {
        std::fprintf(stderr, "jack_audio_recorder: cannot open %s or no JACK server\n", argv[3]);
        return 1;
    }
    for (int c = 0; c < CHANNELS; ++c)
        inputs[c] = jack_port_register(client, CHANNEL_NAMES[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, record, nullptr);
    if (inputs[0] == nullptr || inputs[1] == nullptr || jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_audio_recorder: cannot register or activate\n");
        return 1;
    }
    std::printf("recording at %u\n", jack_get_sample_rate(client));
    std::fflush(stdout);

    while (stop == 0) {
        for (int c = 0; c < CHANNELS; ++c) {
            if (jack_port_connected(inputs[c]) == 0) {
                const std::string source = std::string(argv[2]) + ":" + CHANNEL_NAMES[c];
                jack_connect(client, source.c_str(), jack_port_name(inputs[c]));
            }
        }
        write_recorded(file);
        usleep(2000);
    }
    jack_deactivate(client);
    write_recorded(file);
    jack_client_close(client);
    std::fclose(file);
    return 0;
}
