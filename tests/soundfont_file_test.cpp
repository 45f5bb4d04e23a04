// The SoundFont reader on files the tests make: every structure it checks, broken one at a time;
// the zones and modulators it hands on; and what a sample read gives when the sample, or the
// whole file, is not what it should be.

#include "fixtures/broken_soundfonts.h"
#include "fixtures/soundfont_builder.h"
#include "platform/linux/synth/soundfont/soundfont_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace sf = test_soundfont;
using read_result = soundfont_file::sample_read;

constexpr std::size_t GENERATOR_SIZE = 4;
constexpr std::size_t PADDING_WORDS = 46;

class soundfont_reader : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonestep-soundfont-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::shared_ptr<soundfont_file> open(const sf::built& file, const std::string& name = "test.sf2")
    {
        path = directory / name;
        file.write(path);
        soundfont_file::open_result why{};
        auto opened = soundfont_file::open(path, why);
        last_result = why;
        return opened;
    }


    std::filesystem::path directory;
    std::filesystem::path path;
    soundfont_file::open_result last_result{};
};

TEST_F(soundfont_reader, a_file_well_made_opens_with_its_presets_instruments_and_samples)
{
    const auto file = open(sf::breakable_soundfont());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->presets().size(), 2U);
    EXPECT_EQ(file->presets()[0].name, "Fifth");
    EXPECT_EQ(file->presets()[1].name, "Octave");
    EXPECT_EQ(file->instrument_count(), 2U);
    ASSERT_EQ(file->sample_count(), 1U);
    EXPECT_TRUE(file->sample(0).usable);
    const auto zones = file->preset_zones(file->find_preset(0, 1)->index);
    ASSERT_EQ(zones.size(), 1U);
    EXPECT_EQ(zones[0].amount[soundfont_file::INSTRUMENT], 1);
}



TEST_F(soundfont_reader, a_file_broken_anywhere_is_refused)
{
    for (const sf::breaking& broken : sf::structure_breakings()) {
        SCOPED_TRACE(broken.what);
        sf::built file = sf::breakable_soundfont();
        broken.apply(file);
        // What still begins as a SoundFont is a broken one, which FluidSynth's loaders are not
        // given; anything else they may know.
        const bool begins_as_a_soundfont = file.bytes.size() >= 12 &&
                                           std::memcmp(file.bytes.data(), "RIFF", 4) == 0 &&
                                           std::memcmp(file.bytes.data() + 8, "sfbk", 4) == 0;
        EXPECT_EQ(open(file), nullptr);
        EXPECT_EQ(last_result, begins_as_a_soundfont ? soundfont_file::open_result::damaged
                                                     : soundfont_file::open_result::not_readable_here);
    }
}

TEST_F(soundfont_reader, what_is_no_regular_file_cannot_be_read_and_is_refused_without_waiting_on_it)
{
    const std::filesystem::path named_pipe = directory / "pipe.sf2";
    ASSERT_EQ(mkfifo(named_pipe.c_str(), 0600), 0);
    const std::filesystem::path socket_file = directory / "socket.sf2";
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A named pipe opened to be read waits for a writer, for ever: the alarm ends this test
    // instead, should the reader wait on it.
    alarm(10);
    for (const std::filesystem::path& refused :
         {directory, directory / "missing.sf2", named_pipe, socket_file, std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(refused);
        soundfont_file::open_result why{};
        EXPECT_EQ(soundfont_file::open(refused, why), nullptr);
        EXPECT_EQ(why, soundfont_file::open_result::cannot_read);
    }
    alarm(0);
    close(listening);
}

TEST_F(soundfont_reader, samples_fluidsynth_cannot_play_are_passed_over_and_the_file_still_opens)
{
    for (const sf::breaking& broken : sf::sample_breakings()) {
        SCOPED_TRACE(broken.what);
        sf::built built = sf::breakable_soundfont();
        broken.apply(built);
        const auto file = open(built);
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(file->sample(0).usable);
        soundfont_file::sample_sound sound;
        EXPECT_EQ(file->read_sample(0, sound), read_result::unusable);
    }
}

TEST_F(soundfont_reader, zones_keep_the_generators_in_place_and_the_modulators_the_format_defines)
{
    sf::soundfont made = sf::sine_soundfont({{"Only", 0, 0, 0}});
    const std::vector<sf::generator> generators = {
        {sf::VELOCITY_RANGE, 0x7F00},  // before the key range: the key range is then passed over
        {sf::KEY_RANGE, 0x3C00},
        {sf::PAN, 100},
        {sf::PAN, 200},                // a repeat replaces the first
        {14, 5},                       // unused
        {sf::START_ADDRESS_OFFSET, 7},  // an instrument's only
        {sf::INSTRUMENT, 0},
        {sf::PAN, 300},                // after the instrument: not in the zone
    };
    const sf::modulator valid = {0x0502, sf::INITIAL_ATTENUATION, 960};
    made.presets[0].zones[0] = {generators,
                                {valid,
                                 {0x0502, 200, 100},                      // no generator
                                 {0x0502, 0x0130, 100},                   // 0x30 only in its low byte
                                 {0x0502, 0x8030, 100},                   // a link to another modulator
                                 {0x1402, sf::INITIAL_ATTENUATION, 100},  // a curve the format has not
                                 {0x0502, sf::INITIAL_ATTENUATION, 100, 0x1402}}};
    const auto file = open(sf::build(made));
    ASSERT_NE(file, nullptr);
    const auto zones = file->preset_zones(0);
    ASSERT_EQ(zones.size(), 1U);
    const soundfont_file::zone& z = zones[0];
    EXPECT_FALSE(z.has(sf::KEY_RANGE));
    EXPECT_TRUE(z.has(sf::VELOCITY_RANGE));
    EXPECT_EQ(z.amount[sf::PAN], 200);
    EXPECT_FALSE(z.has(14));
    EXPECT_FALSE(z.has(sf::START_ADDRESS_OFFSET));
    EXPECT_TRUE(z.has(sf::INSTRUMENT));
    ASSERT_EQ(z.modulators.size(), 1U);
    EXPECT_EQ(z.modulators[0].destination, valid.destination);
    EXPECT_EQ(z.modulators[0].amount, valid.amount);
}

TEST_F(soundfont_reader, presets_are_in_fluidsynths_order_and_the_later_of_two_alike_is_played)
{
    const auto file = open(sf::build(sf::sine_soundfont({{"High bank", 65535, 3, 0},
                                                         {"Earlier", 0, 0, 0},
                                                         {"Bank 32768", 32768, 0, 0},
                                                         {"Drums", 128, 0, 0},
                                                         {"Later", 0, 0, 0}})));
    ASSERT_NE(file, nullptr);
    std::vector<std::string> order;
    for (const auto& p : file->presets())
        order.push_back(p.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Later", "Earlier", "Drums", "Bank 32768", "High bank"}));
    EXPECT_EQ(file->find_preset(0, 0)->name, "Later");
    EXPECT_EQ(file->find_preset(32768, 0)->name, "Bank 32768");
    EXPECT_EQ(file->find_preset(65535, 3)->name, "High bank");
    EXPECT_EQ(file->find_preset(1, 0), nullptr);
}

TEST_F(soundfont_reader, a_sample_is_read_with_its_silence_after_it_and_its_loop_counted_from_its_start)
{
    sf::soundfont made = sf::sine_soundfont({{"Only", 0, 0, 0}});
    sf::sample second;
    second.name = "second";
    second.words = sf::sine(880, 44000, 500);
    second.loop_start = 50;
    second.loop_end = 450;
    second.low_bytes.assign(500, 0x5A);
    made.samples.push_back(second);
    made.instruments[0].zones.push_back({{{sf::SAMPLE_ID, 1}}, {}});
    const auto file = open(sf::build(made));
    ASSERT_NE(file, nullptr);
    soundfont_file::sample_sound sound;
    ASSERT_EQ(file->read_sample(1, sound), read_result::read);
    // The last sample: its silence goes as far as the sample data.
    ASSERT_EQ(sound.words.size(), 500 + PADDING_WORDS);
    EXPECT_TRUE(std::equal(second.words.begin(), second.words.end(), sound.words.begin()));
    EXPECT_TRUE(std::all_of(sound.words.begin() + 500, sound.words.end(), [](std::int16_t w) { return w == 0; }));
    ASSERT_EQ(sound.low_bytes.size(), sound.words.size());
    EXPECT_EQ(sound.low_bytes[0], 0x5A);
    EXPECT_EQ(sound.low_bytes[500], 0);
    EXPECT_EQ(std::pair(sound.loop_start, sound.loop_end), std::pair(50U, 450U));
}

TEST_F(soundfont_reader, a_compressed_sample_is_decoded_to_its_own_length)
{
    const auto file = open(sf::breakable_soundfont(true), "test.sf3");
    ASSERT_NE(file, nullptr);
    soundfont_file::sample_sound sound;
    ASSERT_EQ(file->read_sample(0, sound), read_result::read);
    EXPECT_EQ(sound.words.size(), 4200U);
    EXPECT_TRUE(sound.low_bytes.empty());
    EXPECT_EQ(std::pair(sound.loop_start, sound.loop_end), std::pair(100U, 4100U));
    EXPECT_GT(*std::max_element(sound.words.begin(), sound.words.end()), 15000);
}

TEST_F(soundfont_reader, a_damaged_compressed_sample_is_told_as_damaged)
{
    for (const sf::breaking& broken : sf::stream_breakings()) {
        SCOPED_TRACE(broken.what);
        sf::built built = sf::breakable_soundfont(true);
        broken.apply(built);
        const auto file = open(built, "damaged.sf3");
        ASSERT_NE(file, nullptr);
        soundfont_file::sample_sound sound;
        EXPECT_EQ(file->read_sample(0, sound), read_result::damaged);
        EXPECT_TRUE(sound.words.empty());
    }
}

TEST_F(soundfont_reader, a_file_changed_after_it_was_opened_gives_no_sample_of_its_new_self)
{
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&, const sf::built&)> changing;
        read_result expected;
    } cases[] = {
        {"cut short", [](const std::filesystem::path& p, const sf::built&) { std::filesystem::resize_file(p, 4096); },
         read_result::changed},
        {"rewritten in place by another SoundFont",
         [](const std::filesystem::path& p, const sf::built&) {
             sf::build(sf::sine_soundfont({{"Other", 0, 0, 3}, {"And", 0, 5, 2}, {"More", 0, 9, 1}})).write(p);
         },
         read_result::changed},
        {"rewritten at the same size",
         [](const std::filesystem::path& p, const sf::built& was) {
             sf::built same = was;
             same.put_word(same.records.at("igen") + 2 * GENERATOR_SIZE + 2, 1);  // one sample past the end
             struct stat before {};
             ASSERT_EQ(stat(p.c_str(), &before), 0);
             same.write(p);
             // A second later, as it would be: the clock that dates files may not have moved yet.
             const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         read_result::changed},
        {"replaced by another file, as a package upgrade does",
         [](const std::filesystem::path& p, const sf::built&) {
             const std::filesystem::path other = p.string() + ".new";
             sf::build(sf::sine_soundfont({{"Other", 0, 0, 3}})).write(other);
             std::filesystem::rename(other, p);
         },
         read_result::read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const sf::built built = sf::breakable_soundfont();
        const auto file = open(built);
        ASSERT_NE(file, nullptr);
        c.changing(path, built);
        soundfont_file::sample_sound sound;
        EXPECT_EQ(file->read_sample(0, sound), c.expected);
        // What was checked when it was opened is what is read still.
        ASSERT_EQ(file->preset_zones(1).size(), 1U);
        EXPECT_EQ(file->instrument_zones(1).back().amount[soundfont_file::SAMPLE_ID], 0);
    }
}

}  // namespace
