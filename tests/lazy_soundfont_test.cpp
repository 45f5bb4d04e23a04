// Our SoundFont reader against FluidSynth's own loader: every note must come out the same, sample
// for sample, from SoundFonts the tests make and from the installed General MIDI SoundFonts;
// where FluidSynth's loader would take what it cannot play safely, ours keeps to the standard.

#include "fixtures/soundfont_builder.h"
#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/synth/lazy_soundfont.h"
#include "platform/linux/synth/soundfont/soundfont_file.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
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
        : player(ours ? soundfont_file::open(file, opened_as_) : nullptr)
    {
        if (!ours)
            id_ = fluid_synth_sfload(synth_, file.c_str(), 0);
    }
    // Ours, playing a file already opened, as the program does when it makes its synthesizer again.
    explicit player(const std::shared_ptr<const soundfont_file>& file)
    {
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", SAMPLE_RATE);
        fluid_settings_setint(settings_, "synth.polyphony", 64);
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        synth_ = new_fluid_synth(settings_);
        if (file) {
            lazy_soundfont* added = lazy_soundfont::add_to(*fluidsynth_library(), synth_, file);
            id_ = added == nullptr ? FLUID_FAILED : added->id();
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

    // Every preset as FluidSynth lists them: bank, program, name.
    std::vector<std::tuple<int, int, std::string>> presets() const
    {
        std::vector<std::tuple<int, int, std::string>> listed;
        fluid_sfont_t* soundfont = fluid_synth_get_sfont_by_id(synth_, id_);
        fluid_sfont_iteration_start(soundfont);
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(soundfont))
            listed.emplace_back(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset),
                                fluid_preset_get_name(preset));
        return listed;
    }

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

    soundfont_file::open_result opened_as_{};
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

class same_sound_as_fluidsynths_loader : public testing::TestWithParam<std::filesystem::path> {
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

TEST_P(same_sound_as_fluidsynths_loader, notes_of_every_kind_are_the_same_sample_for_sample)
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

TEST_P(same_sound_as_fluidsynths_loader, every_preset_of_the_file_is_the_same)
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

INSTANTIATE_TEST_SUITE_P(installed_soundfonts, same_sound_as_fluidsynths_loader, testing::ValuesIn(INSTALLED),
                         [](const testing::TestParamInfo<std::filesystem::path>& soundfont) {
                             std::string name = soundfont.param.stem().string();
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

namespace sf = test_soundfont;

// Above -80 dBFS: the effects leave a residue far below it after the last voice has gone.
bool sounds(const std::vector<float>& rendered)
{
    constexpr float AUDIBLE = 1e-4F;
    return std::any_of(rendered.begin(), rendered.end(), [](float sample) { return std::fabs(sample) > AUDIBLE; });
}

// SoundFonts the tests make, each played by both loaders; where ours must differ from FluidSynth's,
// it must sound as FluidSynth plays the file the standard describes.
class made_soundfonts : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(fluidsynth_library(), nullptr);
        char pattern[] = "/tmp/tonestep-lazy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::filesystem::path write(const sf::soundfont& description, const std::string& name)
    {
        const auto path = directory / name;
        sf::build(description).write(path);
        return path;
    }

    std::filesystem::path directory;
};

TEST_F(made_soundfonts, notes_are_the_same_sample_for_sample_as_with_fluidsynths_loader)
{
    const struct {
        const char* what;
        sf::soundfont file;
        std::vector<note> notes;
    } cases[] = {
        {"plain samples, banks, drum kits, key splits, global zones, modulators, 24 bits", sf::varied_soundfont(),
         {{CHANNEL, 0, 0, 69, 100}, {CHANNEL, 8, 4, 60, 30}, {PERCUSSION_CHANNEL, 128, 0, 38, 127},
          {CHANNEL, 0, 10, 48, 100}, {CHANNEL, 0, 10, 72, 64}}},
        {"compressed samples", sf::sine_soundfont({{"Plain", 0, 0, 0}, {"Fifth", 0, 1, 7}}, true),
         {{CHANNEL, 0, 0, 69, 100}, {CHANNEL, 0, 1, 40, 127}}},
        {"two presets alike: the later is played",
         sf::sine_soundfont({{"Earlier", 0, 0, 0}, {"Later", 0, 0, 7}}), {{CHANNEL, 0, 0, 69, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = write(c.file, c.file.compressed ? "made.sf3" : "made.sf2");
        player theirs(path, false);
        player ours(path, true);
        ASSERT_TRUE(theirs.loaded());
        ASSERT_TRUE(ours.loaded());
        EXPECT_EQ(ours.presets(), theirs.presets());
        for (const note& n : c.notes) {
            SCOPED_TRACE("bank " + std::to_string(n.bank) + " program " + std::to_string(n.program) + " key " +
                         std::to_string(n.key));
            const auto expected = theirs.play(n.channel, n.bank, n.program, n.key, n.velocity, 0.3, 0.3);
            const auto played = ours.play(n.channel, n.bank, n.program, n.key, n.velocity, 0.3, 0.3);
            EXPECT_EQ(first_difference(expected, played), "");
            EXPECT_TRUE(sounds(played));
        }
    }
}

TEST_F(made_soundfonts, banks_above_the_signed_range_are_listed_as_fluidsynth_lists_them)
{
    const auto path = write(sf::sine_soundfont({{"High", 65535, 3, 0}, {"Mid", 32768, 0, 0}, {"Kit", 128, 0, 0},
                                                {"Zero", 0, 5, 0}, {"Again", 0, 5, 0}}),
                            "banks.sf2");
    player theirs(path, false);
    player ours(path, true);
    ASSERT_TRUE(theirs.loaded() && ours.loaded());
    EXPECT_EQ(ours.presets(), theirs.presets());
}

// Modulators the standard ignores: FluidSynth keeps only a destination's low byte, so that
// these would modulate another generator, or write past the voice's generators.
TEST_F(made_soundfonts, modulators_of_no_generator_are_ignored_as_the_standard_says)
{
    const sf::modulator kept = {0x0502, sf::INITIAL_ATTENUATION, 200};
    const sf::modulator ignored[] = {
        {0x0502, 200, 960},                         // no generator at all
        {0x0502, 0x0130, 400},                      // the attenuation only in its low byte
        {0x0502, 0x8030, 400},                      // a link to another modulator
        {0x1402, sf::INITIAL_ATTENUATION, 400},     // a curve the standard does not define
        {0x0502, sf::INITIAL_ATTENUATION, 400, 0x1402},
    };
    for (const sf::modulator& m : ignored) {
        SCOPED_TRACE("destination " + std::to_string(m.destination) + " source " + std::to_string(m.source));
        sf::soundfont standard = sf::sine_soundfont({{"Plain", 0, 0, 0}});
        standard.presets[0].zones[0].modulators = {kept};
        sf::soundfont with_ignored = standard;
        with_ignored.presets[0].zones[0].modulators.push_back(m);
        with_ignored.instruments[0].zones[0].modulators.push_back(m);
        player theirs(write(standard, "standard.sf2"), false);
        player ours(write(with_ignored, "with-ignored.sf2"), true);
        ASSERT_TRUE(theirs.loaded() && ours.loaded());
        const auto expected = theirs.play(CHANNEL, 0, 0, 69, 100, 0.2, 0.2);
        const auto played = ours.play(CHANNEL, 0, 0, 69, 100, 0.2, 0.2);
        EXPECT_EQ(first_difference(expected, played), "");
    }
}

// Two presets of two samples each: the first note of each reads its samples.
sf::soundfont two_samples(bool compressed)
{
    sf::soundfont made = sf::sine_soundfont({{"First", 0, 0, 0}, {"Second", 0, 1, 0}}, compressed);
    sf::sample other = made.samples[0];
    other.name = "second sine";
    made.samples.push_back(other);
    made.instruments[1].zones[0].generators.back() = {sf::SAMPLE_ID, 1};
    return made;
}

TEST_F(made_soundfonts, a_damaged_sample_is_silent_told_once_and_the_others_play)
{
    sf::built built = sf::build(two_samples(true));
    // The second sample's stream loses its last bytes.
    const std::size_t data = built.records.at("smpl");
    for (std::uint32_t i = built.sample_spans[1].second - 40; i < built.sample_spans[1].second; ++i)
        built.bytes[data + i] = std::byte{0x55};
    const auto path = directory / "damaged.sf3";
    built.write(path);
    soundfont_file::open_result why{};
    const std::shared_ptr<const soundfont_file> file = soundfont_file::open(path, why);
    ASSERT_NE(file, nullptr);
    player ours(file);
    ASSERT_TRUE(ours.loaded());
    testing::internal::CaptureStderr();
    const bool second_silent = !sounds(ours.play(CHANNEL, 0, 1, 69, 100, 0.1, 0.1));
    const bool second_still_silent = !sounds(ours.play(CHANNEL, 0, 1, 60, 100, 0.1, 0.1));
    const bool first_sounds = sounds(ours.play(CHANNEL, 0, 0, 69, 100, 0.1, 0.1));
    // The synthesizer made again, at the audio output's rate, plays the same file.
    player again(file);
    const bool silent_again = !sounds(again.play(CHANNEL, 0, 1, 69, 100, 0.1, 0.1));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(second_silent && second_still_silent && silent_again);
    EXPECT_TRUE(first_sounds);
    EXPECT_EQ(told, "tonestep: the SoundFont " + path.string() +
                        " has a damaged sample (second sine), which stays silent\n");
}

TEST_F(made_soundfonts, a_file_cut_short_while_playing_silences_only_the_samples_not_read_yet)
{
    const auto path = write(two_samples(false), "cut.sf2");
    player ours(path, true);
    ASSERT_TRUE(ours.loaded());
    ASSERT_TRUE(sounds(ours.play(CHANNEL, 0, 0, 69, 100, 0.1, 0.1)));
    std::filesystem::resize_file(path, 4096);
    testing::internal::CaptureStderr();
    const bool first_sounds = sounds(ours.play(CHANNEL, 0, 0, 69, 100, 0.1, 0.1));
    const bool second_silent = !sounds(ours.play(CHANNEL, 0, 1, 69, 100, 0.1, 0.1));
    const bool second_still_silent = !sounds(ours.play(CHANNEL, 0, 1, 60, 100, 0.1, 0.1));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first_sounds);
    EXPECT_TRUE(second_silent && second_still_silent);
    EXPECT_EQ(told, "tonestep: the SoundFont " + path.string() +
                        " has changed since it was opened; tones not heard yet stay silent; run tonestep again\n");
}

// Pitches within the standard that make FluidSynth step through a loop millions of times for each
// frame, so that one period takes a minute to render: such a voice is not played, while the same
// preset's other keys play as with FluidSynth's loader.
TEST_F(made_soundfonts, a_voice_fluidsynth_cannot_render_in_time_is_not_played)
{
    const struct {
        const char* what;
        std::vector<sf::generator> generators;
        bool preset_level;
        int absurd_key;
        int sane_key;
    } cases[] = {
        {"a scale tuning of 1200 cents a key, 58 keys above the root", {{sf::SCALE_TUNING, 1200}}, false, 127, 69},
        {"ten octaves up, on a key far above the root", {{sf::COARSE_TUNE, 120}}, true, 127, 0},
        {"the envelope and both LFOs at their deepest, on a loop of two frames",
         {{sf::MOD_ENV_TO_PITCH, 12000}, {sf::MOD_LFO_TO_PITCH, 12000}, {sf::VIB_LFO_TO_PITCH, 12000},
          {sf::LOOP_START_OFFSET, 3998}},
         false, 69, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sf::soundfont made = sf::sine_soundfont({{"Absurd", 0, 0, 0}});
        std::vector<sf::generator>& generators =
            c.preset_level ? made.presets[0].zones[0].generators : made.instruments[0].zones[0].generators;
        generators.insert(generators.begin(), c.generators.begin(), c.generators.end());
        const auto path = write(made, "absurd.sf2");
        EXPECT_FALSE(sounds(player(path, true).play(CHANNEL, 0, 0, c.absurd_key, 100, 0.05, 0.05)));
        if (c.sane_key >= 0) {
            const auto expected = player(path, false).play(CHANNEL, 0, 0, c.sane_key, 100, 0.2, 0.2);
            const auto played = player(path, true).play(CHANNEL, 0, 0, c.sane_key, 100, 0.2, 0.2);
            EXPECT_EQ(first_difference(expected, played), "");
            EXPECT_TRUE(sounds(played));
        }
    }
}

}  // namespace
