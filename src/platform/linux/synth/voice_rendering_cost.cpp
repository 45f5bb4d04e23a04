#include "platform/linux/synth/voice_rendering_cost.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace {

// The General MIDI SoundFonts step at most 85 frames and a quarter of a loop for each frame at
// 48 kHz: these leave room for any real instrument at any output rate.
constexpr double LARGEST_STEP_FRAMES = 1024;
constexpr double MOST_LOOPS_A_FRAME = 8;
// FluidSynth's own modulators that move the pitch: the pitch wheel at its default range of two
// semitones, and the modulation wheel and channel pressure on the vibrato.
constexpr double DEFAULT_MODULATORS_CENTS = 300;
// FluidSynth keeps each of the envelope's and the LFOs' pitch depths within this.
constexpr double LARGEST_PITCH_DEPTH_CENTS = 12000;
// The shortest loop FluidSynth plays.
constexpr double SHORTEST_LOOP = 2;
constexpr double COARSE_OFFSET_FRAMES = 32768;

using enum soundfont_file::generator_number;

struct range {
    double low;
    double high;
};

range spread(const voice_to_render& voice, std::size_t g)
{
    return {voice.generator[g] - voice.modulation[g], voice.generator[g] + voice.modulation[g]};
}

// The most, in cents, that the voice's pitch can stand above its root.
double highest_cents_above_root(const voice_to_render& voice)
{
    const range key =
        voice.generator[KEY_NUMBER] >= 0 ? spread(voice, KEY_NUMBER) : range{1.0 * voice.key, 1.0 * voice.key};
    const range root = voice.generator[OVERRIDING_ROOT_KEY] >= 0 ? spread(voice, OVERRIDING_ROOT_KEY)
                                                                 : range{1.0 * voice.root_key, 1.0 * voice.root_key};
    const range scale = spread(voice, SCALE_TUNING);
    // FluidSynth's pitch is scale * (key - root) above the root, in cents, the root corrected.
    const double correction = voice.pitch_correction / 100.0;
    double highest = -HUGE_VAL;
    for (const double k : {key.low, key.high}) {
        for (const double r : {root.low, root.high}) {
            for (const double s : {scale.low, scale.high})
                highest = std::max(highest, s * (k - r + correction));
        }
    }
    const auto depth = [&](std::size_t g, bool both_ways) {
        const range r = spread(voice, g);
        const double most = both_ways ? std::max(std::fabs(r.low), std::fabs(r.high)) : std::max(0.0, r.high);
        return std::min(most, LARGEST_PITCH_DEPTH_CENTS);
    };
    return highest + 100 * spread(voice, COARSE_TUNE).high + spread(voice, FINE_TUNE).high +
           depth(MOD_LFO_TO_PITCH, true) + depth(VIB_LFO_TO_PITCH, true) + depth(MOD_ENV_TO_PITCH, false) +
           DEFAULT_MODULATORS_CENTS;
}

// The shortest loop the voice can play, as FluidSynth places it between the sample's start and
// end after the zones' offsets; any modulated offset could make it the shortest of all.
double shortest_loop(const voice_to_render& voice)
{
    for (const std::size_t g : {START_ADDRESS_OFFSET, END_ADDRESS_OFFSET, LOOP_START_ADDRESS_OFFSET,
                                LOOP_END_ADDRESS_OFFSET, START_ADDRESS_COARSE_OFFSET, END_ADDRESS_COARSE_OFFSET,
                                LOOP_START_ADDRESS_COARSE_OFFSET, LOOP_END_ADDRESS_COARSE_OFFSET}) {
        if (voice.modulation[g] != 0)
            return SHORTEST_LOOP;
    }
    const auto& g = voice.generator;
    const double start = g[START_ADDRESS_OFFSET] + COARSE_OFFSET_FRAMES * g[START_ADDRESS_COARSE_OFFSET];
    const double end = voice.frames - 1.0 + g[END_ADDRESS_OFFSET] + COARSE_OFFSET_FRAMES * g[END_ADDRESS_COARSE_OFFSET];
    const double loop_start =
        voice.loop_start + g[LOOP_START_ADDRESS_OFFSET] + COARSE_OFFSET_FRAMES * g[LOOP_START_ADDRESS_COARSE_OFFSET];
    const double loop_end =
        voice.loop_end + g[LOOP_END_ADDRESS_OFFSET] + COARSE_OFFSET_FRAMES * g[LOOP_END_ADDRESS_COARSE_OFFSET];
    const double length = std::clamp(loop_end, std::min(start, end), std::max(start, end)) -
                          std::clamp(loop_start, std::min(start, end), std::max(start, end));
    return std::max(SHORTEST_LOOP, length);
}

} // namespace

std::array<double, voice_to_render::GENERATOR_COUNT> default_generators()
{
    std::array<double, voice_to_render::GENERATOR_COUNT> values{};
    values[KEY_NUMBER] = -1;
    values[VELOCITY] = -1;
    values[OVERRIDING_ROOT_KEY] = -1;
    values[SCALE_TUNING] = 100;
    return values;
}

bool too_costly_to_render(const voice_to_render& voice)
{
    if (voice.sample_rate == 0 || voice.output_rate <= 0)
        return false; // FluidSynth does not step through such a sample at all
    const double step = std::exp2(highest_cents_above_root(voice) / 1200) * voice.sample_rate / voice.output_rate;
    if (step > LARGEST_STEP_FRAMES)
        return true;
    const bool looped =
        (static_cast<int>(voice.generator[SAMPLE_MODES]) & 1) != 0 || voice.modulation[SAMPLE_MODES] != 0;
    return looped && step > MOST_LOOPS_A_FRAME * shortest_loop(voice);
}
