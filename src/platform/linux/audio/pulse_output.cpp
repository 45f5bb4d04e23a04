#include "platform/linux/audio/pulse_output.h"

#include "platform/linux/audio/pulse_library.h"
#include "platform/linux/audio/realtime_thread.h"
#include "tell_user.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int CHANNELS = 2;
constexpr std::size_t FRAME_BYTES = CHANNELS * sizeof(float);
// Rendered at most this much at a time, so that silence is noticed within a few milliseconds.
constexpr int RENDER_FRAMES = 256;
constexpr pa_usec_t MICROSECONDS_PER_SECOND = 1000000;
// A server on this machine answers within milliseconds, a fraction of a second on a busy one;
// one that has not within this time does not answer.
constexpr pa_usec_t CONNECT_LIMIT = MICROSECONDS_PER_SECOND;
// A stream that is to play but that the server has not asked for sound for this long is not
// played: never linked to a sink, or the server has stopped.
constexpr pa_usec_t NOT_PLAYED_LIMIT = 2 * MICROSECONDS_PER_SECOND;
constexpr pa_usec_t WATCH_INTERVAL = MICROSECONDS_PER_SECOND / 4;
// What the server is asked to keep to, from render to the speakers: the smallest that plays
// without dropouts with both cores busy.
constexpr int SYNTH_LATENCY_FRAMES = 2048;

}  // namespace

// A lock on the main loop for the length of a scope.
class pulse_output::locked {
public:
    explicit locked(const pulse_output& out) : out_(out) { out_.pa_->pa_threaded_mainloop_lock(out_.mainloop_); }
    ~locked() { out_.pa_->pa_threaded_mainloop_unlock(out_.mainloop_); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    const pulse_output& out_;
};

void pulse_output::forget(pa_operation* operation) const
{
    if (operation != nullptr)
        pa_->pa_operation_unref(operation);
}

void pulse_output::note_lost()
{
    if (!opened_ || closing_ || gone_.exchange(true, std::memory_order_acq_rel))
        return;
    tell_user_at_once("the audio server (PulseAudio or PipeWire) has stopped or dropped tonestep; run tonestep again");
}

void pulse_output::note_never_played()
{
    if (!opened_ || closing_ || gone_.exchange(true, std::memory_order_acq_rel))
        return;
    tell_user_at_once("PipeWire or PulseAudio does not play tonestep's sound; start WirePlumber (the session manager)");
}

void pulse_output::context_changed(pa_context* context, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    const pa_context_state_t state = out.pa_->pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        out.note_lost();
    out.pa_->pa_threaded_mainloop_signal(out.mainloop_, 0);
}

void pulse_output::stream_changed(pa_stream* stream, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    const pa_stream_state_t state = out.pa_->pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        out.ready_ = true;
        if (out.wanted_)
            out.uncork();
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        out.note_lost();
    }
    out.pa_->pa_threaded_mainloop_signal(out.mainloop_, 0);
}

void pulse_output::write_requested(pa_stream* stream, std::size_t bytes, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    // This thread renders the sound: on a busy machine, one that waits its turn among the
    // programs keeping the processors busy misses the server's deadline, and a gap is heard.
    if (!out.realtime_asked_) {
        out.realtime_asked_ = true;
        make_this_thread_realtime();
    }
    out.last_request_ = out.pa_->pa_rtclock_now();
    out.requested_since_uncork_ += bytes;
    if (out.requested_since_uncork_ > 2 * out.latency_bytes_)
        out.played_ = true;
    float left[RENDER_FRAMES];
    float right[RENDER_FRAMES];
    while (bytes >= FRAME_BYTES) {
        void* buffer = nullptr;
        std::size_t size = bytes;
        if (out.pa_->pa_stream_begin_write(stream, &buffer, &size) < 0 || size < FRAME_BYTES)
            return;
        const int frames = static_cast<int>(std::min({size, bytes, RENDER_FRAMES * FRAME_BYTES}) / FRAME_BYTES);
        out.source_.render(out.source_.data, frames, left, right);
        auto* interleaved = static_cast<float*>(buffer);
        for (int frame = 0; frame < frames; ++frame) {
            interleaved[2 * frame] = left[frame];
            interleaved[2 * frame + 1] = right[frame];
        }
        const std::size_t written = static_cast<std::size_t>(frames) * FRAME_BYTES;
        if (out.pa_->pa_stream_write(stream, buffer, written, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= written;
    }
    // What is still queued is silence too; the sink may suspend from now on.
    if (!out.corked_ && out.source_.has_rung_out(out.source_.data)) {
        out.forget(out.pa_->pa_stream_cork(stream, 1, nullptr, nullptr));
        out.corked_ = true;
        out.wanted_ = false;
    }
}

// Looks now and then whether a stream that is to play is played.
void pulse_output::watch(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    const pa_usec_t now = out.pa_->pa_rtclock_now();
    if (out.wanted_ && !out.gone_ && now - std::max(out.wanted_since_, out.last_request_) > NOT_PLAYED_LIMIT) {
        if (out.played_)
            out.note_lost();
        else
            out.note_never_played();
    }
    out.pa_->pa_context_rttime_restart(out.context_, event, now + WATCH_INTERVAL);
}

void pulse_output::connect_timed_out(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto& out = *static_cast<pulse_output*>(self);
    out.connect_timed_out_ = true;
    out.pa_->pa_threaded_mainloop_signal(out.mainloop_, 0);
}

std::unique_ptr<pulse_output> pulse_output::open(const char* client_name, int sample_rate, int latency_frames,
                                                 audio_source source, bool& not_answering)
{
    not_answering = false;
    const pulse_functions* pa = pulse_library();
    if (pa == nullptr)
        return nullptr;
    // libpulse reports to standard error by itself; what matters is told in one line of ours.
    setenv("PULSE_LOG_TARGET", "null", 0);
    std::unique_ptr<pulse_output> out(new pulse_output);
    out->pa_ = pa;
    out->source_ = source;
    out->latency_bytes_ = static_cast<std::size_t>(latency_frames) * FRAME_BYTES;
    out->mainloop_ = pa->pa_threaded_mainloop_new();
    if (out->mainloop_ == nullptr)
        return nullptr;
    pa->pa_threaded_mainloop_set_name(out->mainloop_, "tonestep-pulse");
    out->context_ = pa->pa_context_new(pa->pa_threaded_mainloop_get_api(out->mainloop_), client_name);
    if (out->context_ == nullptr)
        return nullptr;
    pa->pa_context_set_state_callback(out->context_, context_changed, out.get());
    if (pa->pa_context_connect(out->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa->pa_threaded_mainloop_start(out->mainloop_) < 0)
        return nullptr;

    locked lock(*out);
    pa_time_event* deadline =
        pa->pa_context_rttime_new(out->context_, pa->pa_rtclock_now() + CONNECT_LIMIT, connect_timed_out, out.get());
    for (;;) {
        const pa_context_state_t state = pa->pa_context_get_state(out->context_);
        if (state == PA_CONTEXT_READY)
            break;
        not_answering = out->connect_timed_out_;
        if (!PA_CONTEXT_IS_GOOD(state) || out->connect_timed_out_ || deadline == nullptr)
            return nullptr;  // a stream that failed is only now told of, not before it played
        pa->pa_threaded_mainloop_wait(out->mainloop_);
    }
    pa->pa_threaded_mainloop_get_api(out->mainloop_)->time_free(deadline);

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sample_rate), CHANNELS};
    out->stream_ = pa->pa_stream_new(out->context_, "tones", &spec, nullptr);
    if (out->stream_ == nullptr)
        return nullptr;
    pa->pa_stream_set_state_callback(out->stream_, stream_changed, out.get());
    pa->pa_stream_set_write_callback(out->stream_, write_requested, out.get());
    pa_buffer_attr buffering{};
    buffering.maxlength = static_cast<std::uint32_t>(-1);
    buffering.tlength = static_cast<std::uint32_t>(out->latency_bytes_);
    buffering.prebuf = static_cast<std::uint32_t>(-1);
    buffering.minreq = static_cast<std::uint32_t>(-1);
    buffering.fragsize = static_cast<std::uint32_t>(-1);
    // Nothing is heard before the first message: the sink may stay suspended until then. The
    // stream gets ready on its own; until then, what is to be heard waits for it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa->pa_stream_connect_playback(out->stream_, nullptr, &buffering, flags, nullptr, nullptr) < 0)
        return nullptr;
    out->watch_event_ = pa->pa_context_rttime_new(out->context_, pa->pa_rtclock_now() + WATCH_INTERVAL, watch, out.get());
    out->opened_ = true;
    return out;
}

// Under the main loop's lock.
void pulse_output::uncork()
{
    // What is queued from before is silence: the new sound starts without waiting behind it.
    forget(pa_->pa_stream_flush(stream_, nullptr, nullptr));
    forget(pa_->pa_stream_cork(stream_, 0, nullptr, nullptr));
    corked_ = false;
    requested_since_uncork_ = 0;
}

void pulse_output::wake(bool note_starts)
{
    locked lock(*this);
    if (server_gone())
        return;
    if (wanted_) {
        // Playing: up to the whole buffer is queued ahead of the new note.
        if (note_starts && ready_ && !corked_)
            forget(pa_->pa_stream_flush(stream_, nullptr, nullptr));
        return;
    }
    wanted_ = true;
    wanted_since_ = pa_->pa_rtclock_now();
    if (ready_)
        uncork();
}

pulse_output::~pulse_output()
{
    if (mainloop_ == nullptr)
        return;
    {
        locked lock(*this);
        closing_ = true;
        if (watch_event_ != nullptr)
            pa_->pa_threaded_mainloop_get_api(mainloop_)->time_free(watch_event_);
        if (stream_ != nullptr) {
            pa_->pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_->pa_stream_disconnect(stream_);
        }
        if (context_ != nullptr)
            pa_->pa_context_disconnect(context_);
    }
    pa_->pa_threaded_mainloop_stop(mainloop_);
    if (stream_ != nullptr)
        pa_->pa_stream_unref(stream_);
    if (context_ != nullptr)
        pa_->pa_context_unref(context_);
    pa_->pa_threaded_mainloop_free(mainloop_);
}

std::unique_ptr<audio_output> open_pulseaudio_output(audio_source source, bool& not_answering)
{
    return pulse_output::open("tonestep", static_cast<int>(DESKTOP_SAMPLE_RATE), SYNTH_LATENCY_FRAMES, source,
                              not_answering);
}
