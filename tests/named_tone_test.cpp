// Which of an instrument's tones a run names when it sends some Bank Selects, or none.

#include "instrument/named_tone.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

const tone_list SC_88_PRO_LIKE = {{0, 3, 0, -1, "Piano 1"}, {8, 3, 0, -1, "Piano 1w"}, {0, 3, 1, -1, "Piano 2"}};
const tone_list GENERAL_FIRST = {{81, 0, 0, -1, "Preset A"}, {0, 0, 0, -1, "General"}, {-1, -1, 1, -1, "Plain"}};

TEST(find_tone, takes_the_bank_sent_and_where_none_is_the_bank_a_device_starts_in_first)
{
    // the list, MSB, LSB, program, the name found ("" for none)
    const std::vector<std::tuple<const tone_list*, int, int, int, std::string>> cases = {
        {&SC_88_PRO_LIKE, 8, 3, 0, "Piano 1w"},
        {&SC_88_PRO_LIKE, 8, -1, 0, "Piano 1w"},
        {&SC_88_PRO_LIKE, -1, -1, 0, "Piano 1"},  // its own map, LSB 3, is where it starts
        {&SC_88_PRO_LIKE, -1, -1, 1, "Piano 2"},
        {&SC_88_PRO_LIKE, 8, 3, 1, ""},
        {&SC_88_PRO_LIKE, -1, -1, 2, ""},
        {&GENERAL_FIRST, -1, -1, 0, "General"},  // bank 0 before a bank earlier in the list
        {&GENERAL_FIRST, 81, -1, 0, "Preset A"},
        {&GENERAL_FIRST, 0, 0, 1, ""},  // a tone that sends no Bank Select is not in bank 0:0 sent
        {&GENERAL_FIRST, -1, -1, 1, "Plain"},
    };
    for (const auto& [tones, msb, lsb, program, name] : cases) {
        SCOPED_TRACE(testing::Message() << msb << ":" << lsb << " " << program);
        const named_tone* found = find_tone(*tones, msb, lsb, program);
        EXPECT_EQ(found == nullptr ? "" : found->name, name);
    }
}

}  // namespace
