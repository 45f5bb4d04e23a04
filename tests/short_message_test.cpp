#include "midi/short_message.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct word_case {
    std::uint32_t word;
    std::uint32_t expected;
    std::size_t size;
};

void PrintTo(const word_case& word, std::ostream* out)
{
    *out << std::hex << "0x" << word.word;
}

class message_words : public testing::TestWithParam<word_case> {};

TEST_P(message_words, pack_status_lowest_then_data_bytes)
{
    EXPECT_EQ(GetParam().word, GetParam().expected);
    EXPECT_EQ(short_message_size(GetParam().word), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    the_three_words, message_words,
    testing::Values(word_case{tone_select(0), 0x000000C0, 2}, word_case{tone_select(1), 0x000001C0, 2},
                    word_case{tone_select(127), 0x00007FC0, 2}, word_case{NOTE_START, 0x00644590, 3},
                    word_case{NOTE_RELEASE, 0x00004590, 3}, word_case{make_short_message(0xB3, 123, 0), 0x00007BB3, 3},
                    word_case{make_short_message(0xD0, 0x40, 0), 0x000040D0, 2},
                    word_case{make_short_message(0xE0, 0x00, 0x40), 0x004000E0, 3}));

TEST(message_words, unpack_into_the_bytes_of_a_midi_line)
{
    const auto select = unpack_short_message(tone_select(5));
    EXPECT_EQ(select.size, 2u);
    EXPECT_EQ(select.bytes[0], 0xC0);
    EXPECT_EQ(select.bytes[1], 5);
    const auto start = unpack_short_message(NOTE_START);
    EXPECT_EQ(start.size, 3u);
    EXPECT_EQ(start.bytes, (std::array<std::uint8_t, 3>{0x90, 0x45, 0x64}));
}

TEST(message_words, start_and_release_differ_only_in_velocity)
{
    EXPECT_EQ(NOTE_START ^ NOTE_RELEASE, std::uint32_t{100} << 16);
}

TEST(silencing, every_channel_gets_sustain_off_then_all_notes_off)
{
    const auto words = silence_all_channels();
    std::set<std::uint32_t> channels;
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::uint32_t status = words[i] & 0xFF;
        EXPECT_EQ(status & 0xF0, 0xB0u);
        EXPECT_EQ(words[i], status | 64u << 8);
        EXPECT_EQ(words[i + 1], status | 123u << 8);
        channels.insert(status & 0x0F);
    }
    EXPECT_EQ(channels.size(), 16u);
}

}  // namespace
