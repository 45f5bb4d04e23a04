#pragma once

#include <atomic>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

// Audio played through PulseAudio, or PipeWire's PulseAudio service, from a render function of
// ours, called in a thread of its own as the server asks for more.
//
// Waiting for a key costs the server nothing: once the render function reports silence the
// stream is corked, so the sink can suspend, and the next wake() starts it again from an empty
// buffer, which sounds sooner than a running stream's queue would.
class pulse_output {
public:
    struct renderer {
        void* data;
        // Fills both channels with the next frames.
        void (*render)(void* data, int frames, float* left, float* right);
        // True once everything sent has rung out, so that nothing is heard until the next wake().
        bool (*is_silent)(void* data);
    };

    // Null when no server can be reached; none is ever started. latency_frames is the whole
    // way from render to the speakers that the server is asked to keep to.
    static std::unique_ptr<pulse_output> open(const char* client_name, int sample_rate, int latency_frames,
                                              renderer source);

    ~pulse_output();
    pulse_output(const pulse_output&) = delete;
    pulse_output& operator=(const pulse_output&) = delete;

    // Something new is to be heard: plays again if corked.
    void wake();

    // Once true, nothing more is played; one line has said so on standard error.
    bool server_gone() const { return gone_.load(std::memory_order_acquire); }

private:
    pulse_output() = default;
    static void context_changed(pa_context* context, void* self);
    static void stream_changed(pa_stream* stream, void* self);
    static void write_requested(pa_stream* stream, std::size_t bytes, void* self);
    void note_lost();

    renderer source_{};
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Under the main loop's lock.
    bool ready_ = false;  // the stream has played to the server
    bool closing_ = false;
    bool corked_ = true;
    std::atomic<bool> gone_{false};
};
