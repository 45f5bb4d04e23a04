// Which of an instrument's tones a run names when it sends some Bank Selects, or none.

#include "instrument/named_tone.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Its own map, LSB 3, first, then the SC-88's (2) and the SC-55's (1) it can play.
const tone_list SC_88_PRO_LIKE = {{0, 3, 0, -1, "Piano 1"},     {8, 3, 0, -1, "Piano 1w"},
                                  {0, 3, 1, -1, "Piano 2"},     {0, 2, 0, -1, "Piano 1 (88)"},
                                  {0, 2, 2, -1, "Piano 3 (88)"}, {0, 1, 0, -1, "Piano 1 (55)"}};
const tone_list GENERAL_FIRST = {{81, 0, 0, -1, "Preset A"}, {0, 0, 0, -1, "General"}, {-1, -1, 1, -1, "Plain"}};
// A JV-1080's banks: User, then Preset A; none is the bank it plays with no Bank Select.
const tone_list JV_1080_LIKE = {{80, 0, 0, -1, "Symphonique"}, {81, 0, 0, -1, "A.Piano"}, {81, 1, 1, -1, "B.Piano"}};
// An LSB of 3 that not every tone sends is a bank of its own, not the instrument's map.
const tone_list MIXED_LSB = {{0, 3, 0, -1, "Variation"}, {0, 0, 1, -1, "Capital"}};

TEST(find_tone, takes_the_bank_sent_and_where_none_is_sent_the_bank_a_device_starts_in_alone)
{
    // the list, MSB, LSB, program, the name found ("" for none)
    const std::vector<std::tuple<const tone_list*, int, int, int, std::string>> cases = {
        {&SC_88_PRO_LIKE, 8, 3, 0, "Piano 1w"},
        {&SC_88_PRO_LIKE, 8, -1, 0, "Piano 1w"},
        {&SC_88_PRO_LIKE, -1, -1, 0, "Piano 1"},  // its own map, LSB 3, is where it starts
        {&SC_88_PRO_LIKE, -1, -1, 1, "Piano 2"},
        {&SC_88_PRO_LIKE, 8, 3, 1, ""},
        {&SC_88_PRO_LIKE, -1, -1, 2, ""},  // in another map alone
        {&SC_88_PRO_LIKE, 0, 2, 2, "Piano 3 (88)"},
        {&SC_88_PRO_LIKE, 0, -1, 0, "Piano 1"},
        {&GENERAL_FIRST, -1, -1, 0, "General"},  // bank 0 before a bank earlier in the list
        {&GENERAL_FIRST, 81, -1, 0, "Preset A"},
        {&GENERAL_FIRST, 0, 0, 1, ""},  // a tone that sends no Bank Select is not in bank 0:0 sent
        {&GENERAL_FIRST, -1, -1, 1, "Plain"},
        {&JV_1080_LIKE, -1, -1, 0, ""},  // no bank of its names sounds without a Bank Select
        {&JV_1080_LIKE, 80, 0, 0, "Symphonique"},
        {&JV_1080_LIKE, 81, -1, 0, "A.Piano"},
        {&JV_1080_LIKE, 81, -1, 1, "B.Piano"},
        {&MIXED_LSB, -1, -1, 0, ""},
        {&MIXED_LSB, -1, -1, 1, "Capital"},
        {&MIXED_LSB, 0, -1, 0, "Variation"},
    };
    for (const auto& [tones, msb, lsb, program, name] : cases) {
        SCOPED_TRACE(testing::Message() << msb << ":" << lsb << " " << program);
        const named_tone* found = find_tone(*tones, msb, lsb, program);
        EXPECT_EQ(found == nullptr ? "" : found->name, name);
    }
}

TEST(names_a_starting_bank, is_a_bank_that_sends_none_or_0_or_the_instruments_own_map)
{
    EXPECT_TRUE(names_a_starting_bank(SC_88_PRO_LIKE));
    EXPECT_TRUE(names_a_starting_bank(GENERAL_FIRST));
    EXPECT_TRUE(names_a_starting_bank(MIXED_LSB));
    EXPECT_FALSE(names_a_starting_bank(JV_1080_LIKE));
    EXPECT_FALSE(names_a_starting_bank({}));
}

// Drum kits marked with the percussion channel sound there alone; a list that marks none is
// the channel's whole, wherever it is played.
TEST(tones_sounding_on, gives_the_kits_to_the_percussion_channel_and_the_rest_to_the_others)
{
    const tone_list marked = {{-1, -1, 0, -1, "Piano"}, {-1, -1, 25, 9, "TR-808"}, {-1, -1, 1, -1, "Bright"}};
    const auto names = [](const tone_list& tones) {
        std::vector<std::string> found;
        for (const named_tone& tone : tones)
            found.push_back(tone.name);
        return found;
    };
    EXPECT_EQ(names(tones_sounding_on(marked, 9)), std::vector<std::string>({"TR-808"}));
    EXPECT_EQ(names(tones_sounding_on(marked, 0)), std::vector<std::string>({"Piano", "Bright"}));
    EXPECT_EQ(names(tones_sounding_on(GENERAL_FIRST, 9)), std::vector<std::string>({"Preset A", "General", "Plain"}));
}

}  // namespace
