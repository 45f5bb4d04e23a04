// libFuzzer target for the SoundFont reader and its loader: each input is opened as a file, its
// presets listed and built, a few notes prepared and played, and a few hundred frames rendered.
// Every sample handed to FluidSynth must lie inside memory that holds it, its loop inside it:
// FluidSynth's library is not instrumented, so AddressSanitizer would not see it read past one.

#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/synth/lazy_soundfont.h"
#include "platform/linux/synth/soundfont/soundfont_file.h"

#include <fluidsynth.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int PRESETS_PLAYED = 6;
constexpr int FRAMES_RENDERED = 300;
constexpr int PERCUSSION_CHANNEL = 9;
constexpr int PERCUSSION_BANK = 128;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

const fluidsynth_functions* real = nullptr;
// The frames of each sample as it was handed over, for its loop.
std::map<const fluid_sample_t*, unsigned int> sample_frames;

int checked_sound_data(fluid_sample_t* sample, short* data, char* data24, unsigned int frames, unsigned int rate,
                       short copy_data)
{
    require(frames > 0 && data != nullptr);
    require(__asan_region_is_poisoned(data, std::size_t{frames} * sizeof(short)) == nullptr);
    require(data24 == nullptr || __asan_region_is_poisoned(data24, frames) == nullptr);
    sample_frames[sample] = frames;
    return real->fluid_sample_set_sound_data(sample, data, data24, frames, rate, copy_data);
}

int checked_loop(fluid_sample_t* sample, unsigned int loop_start, unsigned int loop_end)
{
    const auto frames = sample_frames.find(sample);
    require(frames != sample_frames.end() && loop_start <= loop_end && loop_end <= frames->second);
    return real->fluid_sample_set_loop(sample, loop_start, loop_end);
}

const fluidsynth_functions& checked_fluidsynth()
{
    static fluidsynth_functions checked = [] {
        real = fluidsynth_library();
        require(real != nullptr);
        fluidsynth_functions functions = *real;
        functions.fluid_sample_set_sound_data = checked_sound_data;
        functions.fluid_sample_set_loop = checked_loop;
        return functions;
    }();
    return checked;
}

fluid_settings_t* synthesizer_settings()
{
    static fluid_settings_t* settings = [] {
        fluid_settings_t* made = new_fluid_settings();
        fluid_settings_setnum(made, "synth.sample-rate", 48000);
        fluid_settings_setint(made, "synth.polyphony", 64);
        fluid_settings_setint(made, "synth.lock-memory", 0);
        return made;
    }();
    return settings;
}

// The input as a file of its own, which the reader opens by its path.
class memory_file {
public:
    explicit memory_file(const std::uint8_t* data, std::size_t size)
        : descriptor_(memfd_create("soundfont", MFD_CLOEXEC))
    {
        require(descriptor_ >= 0);
        require(write(descriptor_, data, size) == static_cast<ssize_t>(size));
    }
    ~memory_file() { close(descriptor_); }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

private:
    int descriptor_;
};

void render(fluid_synth_t* synth)
{
    std::vector<float> left(FRAMES_RENDERED);
    std::vector<float> right(FRAMES_RENDERED);
    fluid_synth_write_float(synth, FRAMES_RENDERED, left.data(), 0, 1, right.data(), 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fluidsynth_functions& fluid = checked_fluidsynth();
    const memory_file input(data, size);
    soundfont_file::open_result why{};
    std::shared_ptr<soundfont_file> file = soundfont_file::open(input.path(), why);
    if (!file)
        return 0;
    for (std::size_t i = 0; i < file->instrument_count(); ++i)
        file->instrument_zones(i);

    fluid_synth_t* synth = new_fluid_synth(synthesizer_settings());
    require(synth != nullptr);
    lazy_soundfont* loaded = lazy_soundfont::add_to(fluid, synth, file);
    if (loaded != nullptr) {
        // Every preset built, as FluidSynth lists them; a few played.
        fluid_sfont_t* soundfont = fluid_synth_get_sfont_by_id(synth, loaded->id());
        fluid_sfont_iteration_start(soundfont);
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(soundfont))
            fluid_preset_get_name(preset);
        const auto& presets = file->presets();
        const std::size_t played = std::min<std::size_t>(presets.size(), PRESETS_PLAYED);
        for (std::size_t i = 0; i < played; ++i) {
            const auto& preset = presets[i];
            const int channel = preset.bank == PERCUSSION_BANK ? PERCUSSION_CHANNEL : 0;
            loaded->prepare(preset.bank, preset.program, 60, 100);
            fluid_synth_bank_select(synth, channel, preset.bank);
            fluid_synth_program_change(synth, channel, preset.program);
            fluid_synth_noteon(synth, channel, 60, 100);
            fluid_synth_noteon(synth, channel, static_cast<int>(data[0] % 128), 1 + data[size - 1] % 127);
            render(synth);
            fluid_synth_noteoff(synth, channel, 60);
            render(synth);
        }
    }
    delete_fluid_synth(synth);  // and with it the SoundFont and its samples
    sample_frames.clear();
    return 0;
}
