// The built-in synthesizer rendered offline: no audio driver, the same sound every run.

#include "fixtures/soundfont_builder.h"
#include "midi/short_message.h"
#include "platform/linux/synth/bank_select_style.h"
#include "platform/linux/synth/builtin_synth.h"
#include "platform/linux/synth/installed_soundfonts.h"
#include "stepper_constants.h"
#include "tools/audio_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr double SAMPLE_RATE = 48000;
constexpr double TEST_NOTE_HZ = 440;
constexpr double NEAR_SILENCE_DBFS = -60;

std::filesystem::path installed_soundfont()
{
    const auto installed = installed_general_midi_soundfonts();
    return installed.empty() ? std::filesystem::path{} : installed.front();
}

std::size_t frames(double seconds)
{
    return static_cast<std::size_t>(seconds * SAMPLE_RATE);
}

class offline_synth : public testing::Test {
protected:
    void SetUp() override
    {
        const auto soundfont = installed_soundfont();
        ASSERT_FALSE(soundfont.empty()) << "no General MIDI SoundFont installed";
        synth = builtin_synth::open_offline(soundfont, SAMPLE_RATE);
        ASSERT_NE(synth, nullptr);
    }

    // The next stretch of sound, both channels mixed.
    std::vector<float> render(double seconds)
    {
        std::vector<float> left(frames(seconds));
        std::vector<float> right(left.size());
        synth->render(left, right);
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = (left[i] + right[i]) / 2;
        return left;
    }

    struct tone {
        std::vector<float> sounding;  // from the note start to its release
        std::vector<float> after;     // from the release on
    };

    tone play(int program, double sounding_seconds = 0.6, double after_seconds = 1.2)
    {
        synth->send(tone_select(program));
        synth->send(NOTE_START);
        tone played;
        played.sounding = render(sounding_seconds);
        synth->send(NOTE_RELEASE);
        played.after = render(after_seconds);
        return played;
    }

    std::unique_ptr<builtin_synth> synth;
};

std::span<const float> between(const std::vector<float>& sound, double from_seconds, double to_seconds)
{
    return std::span<const float>(sound).subspan(frames(from_seconds), frames(to_seconds) - frames(from_seconds));
}

// Tones of clearly different instruments in every General MIDI SoundFont: piano, organ,
// strings, brass, woodwind.
constexpr int DISTINCT_TONES[] = {0, 19, 40, 56, 73};

TEST_F(offline_synth, each_tone_sounds_the_test_note_and_is_nearly_silent_one_second_after_its_release)
{
    for (const int program : DISTINCT_TONES) {
        SCOPED_TRACE("program " + std::to_string(program));
        const tone played = play(program);
        const auto steady = between(played.sounding, 0.2, 0.5);
        EXPECT_GT(peak_dbfs(steady), -40);
        EXPECT_NEAR(fundamental_hz(steady, SAMPLE_RATE), TEST_NOTE_HZ, TEST_NOTE_HZ * 0.02);
        EXPECT_LT(peak_dbfs(between(played.after, 1.0, 1.2)), NEAR_SILENCE_DBFS);
    }
}

TEST_F(offline_synth, different_tones_have_different_spectra_and_the_same_tone_the_same)
{
    std::map<int, std::vector<double>> profiles;
    for (const int program : DISTINCT_TONES) {
        const tone played = play(program);
        profiles[program] = harmonic_profile(between(played.sounding, 0.2, 0.5), SAMPLE_RATE, TEST_NOTE_HZ);
    }
    for (const auto& [first, first_profile] : profiles) {
        for (const auto& [second, second_profile] : profiles) {
            if (first < second) {
                EXPECT_GT(timbre_distance_db(first_profile, second_profile), 5)
                    << "programs " << first << " and " << second;
            }
        }
    }
    // The measure itself tells a tone from another, not one moment from the next.
    for (const int program : {0, 40}) {
        const tone again = play(program);
        EXPECT_LT(timbre_distance_db(profiles[program],
                                     harmonic_profile(between(again.sounding, 0.2, 0.5), SAMPLE_RATE, TEST_NOTE_HZ)),
                  2)
            << "program " << program;
    }
}

TEST_F(offline_synth, nothing_sounds_before_the_first_message)
{
    const std::vector<float> sound = render(0.5);
    EXPECT_TRUE(std::all_of(sound.begin(), sound.end(), [](float sample) { return sample == 0; }));
}

// Stepping through every tone, the next one's samples are loaded ahead and the ones behind are
// let go of, while notes still ring out: each tone must still sound.
TEST_F(offline_synth, every_program_sounds_when_stepped_through_one_after_another)
{
    for (int turn = 0; turn <= PROGRAM_COUNT; ++turn) {
        const int program = turn % PROGRAM_COUNT;
        const tone played = play(program, 0.15, 0.02);
        EXPECT_GT(peak_dbfs(played.sounding), -50) << "program " << program;
    }
}

// What a device reset sends stops a note that is still held, even by the sustain pedal.
TEST_F(offline_synth, the_reset_words_silence_a_note_held_by_key_and_pedal)
{
    constexpr std::uint8_t PEDAL_DOWN = 127;
    synth->send(tone_select(19));  // an organ: it sounds for as long as it is held
    synth->send(make_short_message(CONTROL_CHANGE, SUSTAIN_PEDAL, PEDAL_DOWN));
    synth->send(NOTE_START);
    render(0.3);
    synth->send(NOTE_RELEASE);
    EXPECT_GT(peak_dbfs(render(1.2)), -40) << "the pedal holds the note";
    for (const std::uint32_t word : silence_all_channels())
        synth->send(word);
    const std::vector<float> after = render(1.2);
    EXPECT_LT(peak_dbfs(between(after, 1.0, 1.2)), NEAR_SILENCE_DBFS);
}

class unusable_soundfont : public testing::TestWithParam<std::size_t> {};

// A file that is not a SoundFont, or a SoundFont cut short, is refused rather than played.
TEST_P(unusable_soundfont, is_refused)
{
    const auto soundfont = installed_soundfont();
    ASSERT_FALSE(soundfont.empty());
    // Cases may run at the same time, each in a process of its own.
    const std::filesystem::path cut =
        testing::TempDir() + "cut-short-" + std::to_string(GetParam()) + "-" + std::to_string(getpid()) + ".sf2";
    std::filesystem::copy_file(soundfont, cut, std::filesystem::copy_options::overwrite_existing);
    const std::size_t size = std::min<std::size_t>(GetParam(), std::filesystem::file_size(soundfont) - 1);
    std::filesystem::resize_file(cut, size);
    EXPECT_EQ(builtin_synth::open_offline(cut, SAMPLE_RATE), nullptr);
    std::filesystem::remove(cut);
}

INSTANTIATE_TEST_SUITE_P(cut_short_to, unusable_soundfont,
                         testing::Values(0, 11, 4096, 1 << 20, std::numeric_limits<std::size_t>::max()));

TEST(missing_soundfont, is_refused)
{
    EXPECT_EQ(builtin_synth::open_offline(testing::TempDir() + "no-such.sf2", SAMPLE_RATE), nullptr);
}

}  // namespace

// What a mode message leaves the synthesizer's Bank Select as, the messages exactly as tonestep
// sends them and as FluidSynth would not take them.
TEST(bank_select_style, follows_the_mode_messages_that_fluidsynth_acts_on)
{
    using bytes = std::vector<std::uint8_t>;
    const std::vector<std::pair<bytes, std::optional<bank_select_style>>> cases = {
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, bank_select_style::gm},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, bank_select_style::gm},  // General MIDI 2: FluidSynth has no style of its own for it
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, bank_select_style::gs},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7}, bank_select_style::gm},  // GS exit
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, bank_select_style::xg},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40, 0xF7}, std::nullopt},  // a wrong checksum
        {{0xF0, 0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, std::nullopt},  // another device
        {{0xF0, 0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, std::nullopt},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, std::nullopt},  // General MIDI off
        {{0x7E, 0x7F, 0x09, 0x01}, std::nullopt},              // not framed
        {{0xF0, 0x7E, 0xF7}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [message, style] : cases) {
        SCOPED_TRACE(testing::PrintToString(message));
        EXPECT_EQ(style_after(message), style);
    }
}

// A SoundFont of two melodic banks beside the first, drum kits, a preset given twice and ones no
// Bank Select reaches: each preset plays its own pitch, so that what is heard tells which played.
struct pitched_preset {
    const char* name;
    std::uint16_t bank;
    std::uint16_t program;
    int semitones;
};
constexpr pitched_preset PITCHED_PRESETS[] = {
    {"Kit Five", 128, 5, -5},
    {"Bank Sixteen Two", 16, 2, 2},
    {"Shadowed", 0, 2, 9},  // the later preset alike is the one played
    {"Bank Zero Two", 0, 2, 3},
    {"Bank Eight Zero", 8, 0, 7},
    {"Kit Zero", 128, 0, -12},
    {"Bank Zero Zero", 0, 0, 0},
    {"Beyond The Banks", 300, 1, 1},
    {"Beyond The Programs", 0, 200, 1},
};

double pitch_of(const char* name)
{
    for (const pitched_preset& preset : PITCHED_PRESETS) {
        if (std::string(name) == preset.name)
            return TEST_NOTE_HZ * std::pow(2.0, preset.semitones / 12.0);
    }
    return 0;
}

class synth_in_each_mode : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<test_soundfont::sine_preset> presets;
        for (const pitched_preset& preset : PITCHED_PRESETS)
            presets.push_back({preset.name, preset.bank, preset.program, preset.semitones});
        path = testing::TempDir() + "pitched-presets-" + std::to_string(getpid()) + ".sf2";
        test_soundfont::build(test_soundfont::sine_soundfont(presets)).write(path);
    }
    void TearDown() override { std::filesystem::remove(path); }

    std::filesystem::path path;
};

struct expected_tone {
    int bank_msb;
    int bank_lsb;
    int program;
    int channel;
    const char* name;
};

// Every tone the synthesizer gives for a walk sounds the preset it names, in each mode.
TEST_F(synth_in_each_mode, its_tones_are_its_presets_and_each_selects_the_preset_it_names)
{
    const std::vector<expected_tone> kits = {{-1, -1, 0, PERCUSSION_CHANNEL, "Kit Zero"},
                                             {-1, -1, 5, PERCUSSION_CHANNEL, "Kit Five"}};
    auto with_kits = [&](std::vector<expected_tone> melodic) {
        melodic.insert(melodic.end(), kits.begin(), kits.end());
        return melodic;
    };
    const struct {
        std::vector<std::uint8_t> mode_message;  // empty: none sent
        std::vector<expected_tone> tones;
    } cases[] = {
        {{},
         with_kits({{0, -1, 0, -1, "Bank Zero Zero"},
                    {0, -1, 2, -1, "Bank Zero Two"},
                    {8, -1, 0, -1, "Bank Eight Zero"},
                    {16, -1, 2, -1, "Bank Sixteen Two"}})},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
         with_kits({{0, -1, 0, -1, "Bank Zero Zero"},
                    {0, -1, 2, -1, "Bank Zero Two"},
                    {8, -1, 0, -1, "Bank Eight Zero"},
                    {16, -1, 2, -1, "Bank Sixteen Two"}})},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
         with_kits({{-1, -1, 0, -1, "Bank Zero Zero"}, {-1, -1, 2, -1, "Bank Zero Two"}})},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7},
         with_kits({{-1, -1, 0, -1, "Bank Zero Zero"}, {-1, -1, 2, -1, "Bank Zero Two"}})},
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
         with_kits({{0, 0, 0, -1, "Bank Zero Zero"},
                    {0, 0, 2, -1, "Bank Zero Two"},
                    {0, 8, 0, -1, "Bank Eight Zero"},
                    {0, 16, 2, -1, "Bank Sixteen Two"}})},
    };
    for (const auto& [mode_message, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(mode_message));
        const auto synth = builtin_synth::open_offline(path, SAMPLE_RATE);
        ASSERT_NE(synth, nullptr);
        if (!mode_message.empty())
            synth->send_system_exclusive(mode_message);
        const tone_list tones = synth->tones();
        ASSERT_EQ(tones.size(), expected.size());
        // Each tone after one of another bank, as a walk plays them.
        for (std::size_t turn = 0; turn < tones.size() * 2; ++turn) {
            const named_tone& tone = tones[(turn * 3) % tones.size()];
            const expected_tone& wanted = expected[(turn * 3) % tones.size()];
            SCOPED_TRACE(wanted.name);
            EXPECT_EQ(std::tie(tone.bank_msb, tone.bank_lsb, tone.program, tone.channel, tone.name),
                      std::tie(wanted.bank_msb, wanted.bank_lsb, wanted.program, wanted.channel, wanted.name));
            const int channel = tone.channel >= 0 ? tone.channel : 0;
            if (tone.bank_msb >= 0)
                synth->send(control_change(channel, BANK_SELECT_MSB, tone.bank_msb));
            if (tone.bank_lsb >= 0)
                synth->send(control_change(channel, BANK_SELECT_LSB, tone.bank_lsb));
            EXPECT_EQ(synth->program_name(channel, tone.bank_msb, tone.bank_lsb, tone.program), wanted.name);
            synth->send(program_change(channel, tone.program));
            synth->send(note_on(channel, TEST_NOTE, TEST_VELOCITY));
            std::vector<float> left(frames(0.4));
            std::vector<float> right(left.size());
            synth->render(left, right);
            synth->send(note_on(channel, TEST_NOTE, 0));
            std::vector<float> release(frames(0.5));
            std::vector<float> release_right(release.size());
            synth->render(release, release_right);
            const auto steady = between(left, 0.15, 0.35);
            EXPECT_GT(peak_dbfs(steady), -40);
            EXPECT_NEAR(fundamental_hz(steady, SAMPLE_RATE), pitch_of(wanted.name), pitch_of(wanted.name) * 0.02);
        }
    }
}
