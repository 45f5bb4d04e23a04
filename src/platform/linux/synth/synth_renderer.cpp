/*
 * Renders the synthesizer's sound into two channel buffers and stops running it after a quarter of
 * a second of silence. note_sent raises a flag that render takes, restarting the count of silent
 * frames; once the count reaches its limit, render leaves the buffers zeroed. Atomics carry the
 * messages' and the playing state between threads without a lock.
 */
#include "platform/linux/synth/synth_renderer.h"

#include "platform/linux/fluidsynth/fluidsynth_library.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this (about -90 dBFS) nothing can be heard.
constexpr float INAUDIBLE_PEAK = 3e-5F;
constexpr double SILENCE_BEFORE_IDLE_SECONDS = 0.25;

}  // namespace

void synth_renderer::start_playing(const fluidsynth_functions& fluid, fluid_synth_t* synth)
{
    fluid_ = &fluid;
    // The release store comes after fluid_ is set, so a render that loads a non-null synthesizer
    // also sees fluid_.
    playing_.store(synth, std::memory_order_release);
}

void synth_renderer::set_sample_rate(double sample_rate)
{
    frames_before_idle_ = std::lround(sample_rate * SILENCE_BEFORE_IDLE_SECONDS);
    // The count starts at its limit (12000 frames at 48 kHz), so the synthesizer is not run before
    // the first message.
    silent_frames_ = frames_before_idle_;
}

void synth_renderer::note_sent()
{
    idle_.store(false, std::memory_order_release);
    sent_since_render_.store(true, std::memory_order_release);
}

void synth_renderer::render(int frames, float* left, float* right)
{
    // Not every output hands over cleared buffers, and fluid_synth_process adds to what is there.
    std::fill_n(left, frames, 0.0F);
    std::fill_n(right, frames, 0.0F);

    periods_rendered_.fetch_add(1, std::memory_order_release);
    fluid_synth_t* synth = playing_.load(std::memory_order_acquire);
    if (synth == nullptr)
        return;
    // The flag is taken only past the null check: a message sent before there is a synthesizer
    // keeps it raised until there is one.
    if (sent_since_render_.exchange(false, std::memory_order_acq_rel))
        silent_frames_ = 0;
    else if (silent_frames_ >= frames_before_idle_)
        return;

    // Without buffers of their own, reverb and chorus are mixed into the dry output.
    float* outputs[2] = {left, right};
    float* mixed_effects[4] = {left, right, left, right};
    fluid_->fluid_synth_process(synth, frames, 4, mixed_effects, 2, outputs);

    float peak = 0;
    for (const float* channel : outputs) {
        for (int frame = 0; frame < frames; ++frame)
            peak = std::max(peak, std::fabs(channel[frame]));
    }
    silent_frames_ = peak < INAUDIBLE_PEAK ? silent_frames_ + frames : 0;
    // A message flagged while this period was being rendered keeps the source from counting as
    // rung out.
    idle_.store(silent_frames_ >= frames_before_idle_ && !sent_since_render_.load(std::memory_order_acquire),
                std::memory_order_release);
}

audio_source synth_renderer::as_audio_source()
{
    return {this,
            [](void* self, int frames, float* left, float* right) {
                static_cast<synth_renderer*>(self)->render(frames, left, right);
            },
            [](void* self) { return static_cast<const synth_renderer*>(self)->has_rung_out(); }};
}
