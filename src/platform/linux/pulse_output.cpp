#include "platform/linux/pulse_output.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int CHANNELS = 2;
constexpr std::size_t FRAME_BYTES = CHANNELS * sizeof(float);
// Rendered at most this much at a time, so that silence is noticed within a few milliseconds.
constexpr int RENDER_FRAMES = 256;

// A lock on the main loop for the length of a scope.
class locked {
public:
    explicit locked(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
    ~locked() { pa_threaded_mainloop_unlock(mainloop_); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

void forget(pa_operation* operation)
{
    if (operation != nullptr)
        pa_operation_unref(operation);
}

}  // namespace

void pulse_output::note_lost()
{
    if (closing_ || !ready_ || gone_.exchange(true, std::memory_order_acq_rel))
        return;
    constexpr char message[] = "tonestep: the audio server (PulseAudio or PipeWire) has stopped or dropped tonestep, "
                               "so nothing more can be heard; run tonestep again once the server runs\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
}

void pulse_output::context_changed(pa_context* context, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        out.note_lost();
    pa_threaded_mainloop_signal(out.mainloop_, 0);
}

void pulse_output::stream_changed(pa_stream* stream, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        out.note_lost();
    pa_threaded_mainloop_signal(out.mainloop_, 0);
}

void pulse_output::write_requested(pa_stream* stream, std::size_t bytes, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    float left[RENDER_FRAMES];
    float right[RENDER_FRAMES];
    while (bytes >= FRAME_BYTES) {
        void* buffer = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || size < FRAME_BYTES)
            return;
        const int frames = static_cast<int>(std::min({size, bytes, RENDER_FRAMES * FRAME_BYTES}) / FRAME_BYTES);
        out.source_.render(out.source_.data, frames, left, right);
        auto* interleaved = static_cast<float*>(buffer);
        for (int frame = 0; frame < frames; ++frame) {
            interleaved[2 * frame] = left[frame];
            interleaved[2 * frame + 1] = right[frame];
        }
        const std::size_t written = static_cast<std::size_t>(frames) * FRAME_BYTES;
        if (pa_stream_write(stream, buffer, written, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= written;
    }
    // What is still queued is silence too; the sink may suspend from now on.
    if (!out.corked_ && out.source_.is_silent(out.source_.data)) {
        forget(pa_stream_cork(stream, 1, nullptr, nullptr));
        out.corked_ = true;
    }
}

std::unique_ptr<pulse_output> pulse_output::open(const char* client_name, int sample_rate, int latency_frames,
                                                 renderer source)
{
    // libpulse reports to standard error by itself; what matters is told in one line of ours.
    setenv("PULSE_LOG_TARGET", "null", 0);
    std::unique_ptr<pulse_output> out(new pulse_output);
    out->source_ = source;
    out->mainloop_ = pa_threaded_mainloop_new();
    if (out->mainloop_ == nullptr)
        return nullptr;
    pa_threaded_mainloop_set_name(out->mainloop_, "tonestep-pulse");
    out->context_ = pa_context_new(pa_threaded_mainloop_get_api(out->mainloop_), client_name);
    if (out->context_ == nullptr)
        return nullptr;
    pa_context_set_state_callback(out->context_, context_changed, out.get());
    if (pa_context_connect(out->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(out->mainloop_) < 0)
        return nullptr;

    locked lock(out->mainloop_);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(out->context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return nullptr;
        pa_threaded_mainloop_wait(out->mainloop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sample_rate), CHANNELS};
    out->stream_ = pa_stream_new(out->context_, "tones", &spec, nullptr);
    if (out->stream_ == nullptr)
        return nullptr;
    pa_stream_set_state_callback(out->stream_, stream_changed, out.get());
    pa_stream_set_write_callback(out->stream_, write_requested, out.get());
    const auto latency_bytes = static_cast<std::uint32_t>(static_cast<std::size_t>(latency_frames) * FRAME_BYTES);
    pa_buffer_attr buffering{};
    buffering.maxlength = static_cast<std::uint32_t>(-1);
    buffering.tlength = latency_bytes;
    buffering.prebuf = static_cast<std::uint32_t>(-1);
    buffering.minreq = static_cast<std::uint32_t>(-1);
    buffering.fragsize = static_cast<std::uint32_t>(-1);
    // Nothing is heard before the first message: the sink may stay suspended until then.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(out->stream_, nullptr, &buffering, flags, nullptr, nullptr) < 0)
        return nullptr;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(out->stream_);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            return nullptr;
        pa_threaded_mainloop_wait(out->mainloop_);
    }
    out->ready_ = true;
    return out;
}

void pulse_output::wake()
{
    locked lock(mainloop_);
    if (!corked_ || server_gone())
        return;
    // What is queued from before is silence: the new sound starts without waiting behind it.
    forget(pa_stream_flush(stream_, nullptr, nullptr));
    forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
    corked_ = false;
}

pulse_output::~pulse_output()
{
    if (mainloop_ == nullptr)
        return;
    {
        locked lock(mainloop_);
        closing_ = true;
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
        }
        if (context_ != nullptr)
            pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(mainloop_);
    if (stream_ != nullptr)
        pa_stream_unref(stream_);
    if (context_ != nullptr)
        pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
}
