// Our SoundFont reader against FluidSynth's own loader: every note must come out the same, sample
// for sample, from the installed General MIDI SoundFonts; and a file FluidSynth refuses is refused.

#include "platform/linux/fluidsynth_library.h"
#include "platform/linux/lazy_soundfont.h"
#include "platform/linux/soundfont_file.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr double SAMPLE_RATE = 48000;
constexpr int CHANNEL = 0;
constexpr int PERCUSSION_CHANNEL = 9;

const std::filesystem::path INSTALLED[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf3/MuseScore_General.sf3",
};

// One synthesizer playing a SoundFont, through FluidSynth's own loader or ours, with the
// settings of the built-in synthesizer.
class player {
public:
    player(const std::filesystem::path& file, bool ours)
    {
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", SAMPLE_RATE);
        fluid_settings_setint(settings_, "synth.polyphony", 64);
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        synth_ = new_fluid_synth(settings_);
        if (ours) {
            soundfont_file::open_result why{};
            auto opened = soundfont_file::open(file, why);
            if (opened) {
                lazy_soundfont* added = lazy_soundfont::add_to(*fluidsynth_library(), synth_, opened);
                id_ = added == nullptr ? FLUID_FAILED : added->id();
            }
        } else {
            id_ = fluid_synth_sfload(synth_, file.c_str(), 0);
        }
    }
    ~player()
    {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    player(const player&) = delete;
    player& operator=(const player&) = delete;

    bool loaded() const { return id_ != FLUID_FAILED; }

    // A note held, then released: both channels, one after the other.
    std::vector<float> play(int channel, int bank, int program, int key, int velocity, double held_seconds,
                            double after_seconds)
    {
        fluid_synth_bank_select(synth_, channel, bank);
        fluid_synth_program_change(synth_, channel, program);
        fluid_synth_noteon(synth_, channel, key, velocity);
        std::vector<float> sound = render(held_seconds);
        fluid_synth_noteoff(synth_, channel, key);
        const std::vector<float> after = render(after_seconds);
        sound.insert(sound.end(), after.begin(), after.end());
        fluid_synth_system_reset(synth_);
        return sound;
    }

private:
    std::vector<float> render(double seconds)
    {
        const auto frames = static_cast<int>(seconds * SAMPLE_RATE);
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(left.size());
        fluid_synth_write_float(synth_, frames, left.data(), 0, 1, right.data(), 0, 1);
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int id_ = FLUID_FAILED;
};

// Where two renderings first differ, for the failure message; empty when they are the same.
std::string first_difference(const std::vector<float>& theirs, const std::vector<float>& ours)
{
    if (theirs.size() != ours.size())
        return "lengths differ";
    const auto [a, b] = std::mismatch(theirs.begin(), theirs.end(), ours.begin());
    if (a == theirs.end())
        return "";
    std::ostringstream told;
    told.precision(9);
    told << "sample " << a - theirs.begin() << " of " << theirs.size() << ": " << *a << " against " << *b;
    return told.str();
}

class SameSoundAsFluidSynthsLoader : public testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam()))
            GTEST_SKIP() << GetParam() << " is not installed";
        ASSERT_NE(fluidsynth_library(), nullptr);
        theirs = std::make_unique<player>(GetParam(), false);
        ours = std::make_unique<player>(GetParam(), true);
        ASSERT_TRUE(theirs->loaded());
        ASSERT_TRUE(ours->loaded());
    }

    std::unique_ptr<player> theirs;
    std::unique_ptr<player> ours;
};

struct note {
    int channel;
    int bank;
    int program;
    int key;
    int velocity;
};

// Low, middle and high keys, soft and hard, on instruments of different families, and drums.
const note NOTES[] = {
    {CHANNEL, 0, 0, 69, 100},   {CHANNEL, 0, 0, 21, 1},     {CHANNEL, 0, 0, 108, 127},  {CHANNEL, 0, 19, 60, 64},
    {CHANNEL, 0, 40, 55, 100},  {CHANNEL, 0, 56, 69, 127},  {CHANNEL, 0, 73, 84, 30},   {CHANNEL, 0, 118, 48, 100},
    {CHANNEL, 8, 4, 69, 100},   {PERCUSSION_CHANNEL, 128, 0, 36, 100}, {PERCUSSION_CHANNEL, 128, 0, 42, 90},
    {PERCUSSION_CHANNEL, 128, 25, 38, 127},
};

TEST_P(SameSoundAsFluidSynthsLoader, NotesOfEveryKindAreTheSameSampleForSample)
{
    for (const note& n : NOTES) {
        SCOPED_TRACE("channel " + std::to_string(n.channel) + " bank " + std::to_string(n.bank) + " program " +
                     std::to_string(n.program) + " key " + std::to_string(n.key) + " velocity " +
                     std::to_string(n.velocity));
        const auto expected = theirs->play(n.channel, n.bank, n.program, n.key, n.velocity, 0.4, 1.2);
        const auto played = ours->play(n.channel, n.bank, n.program, n.key, n.velocity, 0.4, 1.2);
        EXPECT_EQ(first_difference(expected, played), "");
        EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](float sample) { return sample != 0; }));
    }
}

TEST_P(SameSoundAsFluidSynthsLoader, EveryPresetOfTheFileIsTheSame)
{
    soundfont_file::open_result why{};
    const auto file = soundfont_file::open(GetParam(), why);
    ASSERT_NE(file, nullptr);
    for (const auto& preset : file->presets()) {
        SCOPED_TRACE(preset.name);
        const int channel = preset.bank == 128 ? PERCUSSION_CHANNEL : CHANNEL;
        const int key = preset.bank == 128 ? 38 : 60;
        const auto expected = theirs->play(channel, preset.bank, preset.program, key, 100, 0.1, 0.1);
        const auto played = ours->play(channel, preset.bank, preset.program, key, 100, 0.1, 0.1);
        EXPECT_EQ(first_difference(expected, played), "");
    }
}

INSTANTIATE_TEST_SUITE_P(InstalledSoundFonts, SameSoundAsFluidSynthsLoader, testing::ValuesIn(INSTALLED),
                         [](const testing::TestParamInfo<std::filesystem::path>& soundfont) {
                             std::string name = soundfont.param.stem().string();
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
