#pragma once

#include "platform/linux/audio/audio_output.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct pa_mainloop_api;
struct pa_time_event;
struct pulse_functions;
struct timeval;

// Audio played through PulseAudio, or PipeWire's PulseAudio service, from a source rendered in
// a thread of its own as the server asks for more.
//
// Waiting for a key costs the server nothing: once the source has rung out the stream is
// corked, so the sink can suspend, and the next wake() starts it again from an empty buffer,
// which sounds sooner than a running stream's queue would.
//
// Nothing here waits on the server for long: connecting gives up after a second, and a
// stream that is to play but is not played for two seconds (no session manager has linked it
// to a sink, or the server has stopped) is told in one line and given up, like a lost server.
class pulse_output final : public audio_output {
public:
    // Null when no server can be reached, or none answers (then not_answering is set); none is
    // ever started. latency_frames is the whole way from render to the speakers that the server
    // is asked to keep to.
    static std::unique_ptr<pulse_output> open(const char* client_name, int sample_rate, int latency_frames,
                                              audio_source source, bool& not_answering);

    ~pulse_output() override;
    pulse_output(const pulse_output&) = delete;
    pulse_output& operator=(const pulse_output&) = delete;

    // Something new is to be heard: plays again if corked. A note that starts does not wait
    // behind what is queued from before (the rest of the last note's release, rendered ahead):
    // that is dropped, and the sound goes on from the new note.
    void wake(bool note_starts) override;

    // Once true, nothing more is played; one line has said so on standard error.
    bool server_gone() const override { return gone_.load(std::memory_order_acquire); }

private:
    class locked;
    pulse_output() = default;
    static void context_changed(pa_context* context, void* self);
    static void stream_changed(pa_stream* stream, void* self);
    static void write_requested(pa_stream* stream, std::size_t bytes, void* self);
    static void watch(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    static void connect_timed_out(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    void uncork();
    void note_lost();
    void note_never_played();
    void forget(pa_operation* operation) const;

    const pulse_functions* pa_ = nullptr;
    audio_source source_{};
    std::size_t latency_bytes_ = 0;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* watch_event_ = nullptr;
    // Under the main loop's lock.
    bool connect_timed_out_ = false;
    bool opened_ = false;   // open() has returned it
    bool ready_ = false;    // the stream can be played
    bool wanted_ = false;   // something is to be heard: the stream plays, or will once ready
    bool played_ = false;   // the server has played the stream
    bool closing_ = false;
    bool corked_ = true;
    bool realtime_asked_ = false;
    std::uint64_t wanted_since_ = 0;  // microseconds on libpulse's clock
    std::uint64_t last_request_ = 0;
    std::size_t requested_since_uncork_ = 0;
    std::atomic<bool> gone_{false};
};

// The built-in synthesizer's stream, at DESKTOP_SAMPLE_RATE; see pulse_output::open.
std::unique_ptr<audio_output> open_pulseaudio_output(audio_source source, bool& not_answering);
