// The built-in synthesizer rendered offline: no audio driver, the same sound every run.

#include "midi/short_message.h"
#include "platform/linux/synth/builtin_synth.h"
#include "platform/linux/synth/installed_soundfonts.h"
#include "tools/audio_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <span>
#include <string>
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
