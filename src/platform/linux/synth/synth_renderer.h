#pragma once

#include "platform/linux/audio/audio_source.h"

#include <fluidsynth.h>

#include <atomic>
#include <cstdint>

struct fluidsynth_functions;

// The built-in synthesizer's sound, a period at a time, for whichever audio output plays it.
//
// Waiting for a key costs next to nothing: once every sample has stayed inaudible for a moment,
// the synthesizer is not run again until a message arrives, and the source has rung out.
class synth_renderer {
public:
    // Silence until then; from then on, synth's sound.
    void start_playing(const fluidsynth_functions& fluid, fluid_synth_t* synth);

    // The audio output's rate, before it asks for sound.
    void set_sample_rate(double sample_rate);

    // A message has been sent: not rung out until it has been rendered and silence found again,
    // so that closing right after a message still lets it be heard.
    void note_sent();

    bool has_rung_out() const { return idle_.load(std::memory_order_acquire); }
    std::uint64_t periods_rendered() const { return periods_rendered_.load(std::memory_order_acquire); }

    // The next frames of both channels. Runs in the audio thread: no locks, no allocation.
    void render(int frames, float* left, float* right);

    audio_source as_audio_source();

private:
    const fluidsynth_functions* fluid_ = nullptr;  // set before playing_
    std::atomic<fluid_synth_t*> playing_{nullptr};
    std::atomic<bool> sent_since_render_{false};
    // Nothing sounds until the first message.
    std::atomic<bool> idle_{true};
    std::atomic<std::uint64_t> periods_rendered_{0};
    long silent_frames_ = 0;  // audio thread only
    long frames_before_idle_ = 0;
};
