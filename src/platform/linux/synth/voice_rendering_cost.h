#pragma once

#include "platform/linux/synth/soundfont/soundfont_file.h"

#include <array>
#include <cstdint>

// Whether FluidSynth can render a voice in time. FluidSynth steps through a sample by the ratio
// of the voice's pitch to the sample's root, in the sample's frames for each frame it renders,
// and when it passes a loop's end it goes back by one loop at a time: a voice that steps through
// many loops in one frame costs that many turns for every frame. A SoundFont can ask for millions
// (a key far above a root key of 0, with a scale tuning of 1200 cents a key, all within the
// standard), which renders one period in a minute. Such a voice is not played.
struct voice_to_render {
    static constexpr std::size_t GENERATOR_COUNT = soundfont_file::GENERATOR_COUNT;
    // The generators as the voice is given them, the instrument's with the preset's added, by
    // their SoundFont number; and the most the zones' modulators can move each.
    std::array<double, GENERATOR_COUNT> generator{};
    std::array<double, GENERATOR_COUNT> modulation{};
    int key = 0;
    double output_rate = 0;
    // The sample as it is handed to FluidSynth.
    std::uint32_t sample_rate = 0;
    int root_key = 0;  // the sample's own, unless a generator overrides it
    int pitch_correction = 0;
    std::uint32_t frames = 0;
    std::uint32_t loop_start = 0;
    std::uint32_t loop_end = 0;
};

// The generators' values before any zone sets them, as FluidSynth has them.
std::array<double, voice_to_render::GENERATOR_COUNT> default_generators();

bool too_costly_to_render(const voice_to_render& voice);
