// What --inputs shows: the ports a keyboard can be played from, numbered, the one --thru takes
// marked, other programs' names printed as text.

#include "platform/linux/midi_inputs/keyboard_port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<keyboard_port> PORTS = {
    {"Midi Through:Midi Through Port-0", "14:0", false},
    {"Keystation 49:Keystation 49 MIDI 1", "24:0", true},
    {"a2j:Arturia [20] (capture): MIDI 1", "a2j:Arturia [20] (capture): MIDI 1", true},
    {"Evil\x1b]0;owned\x07:out", "130:0", false},
};

TEST(inputs_list, numbers_each_port_and_marks_the_one_thru_takes)
{
    struct listing_case {
        const char* input;
        std::vector<std::string> lines;
    };
    const std::string through = "0: Midi Through:Midi Through Port-0 [14:0]";
    const std::string keystation = "1: Keystation 49:Keystation 49 MIDI 1 [24:0]";
    const std::string arturia = "2: a2j:Arturia [20] (capture): MIDI 1";
    const std::string evil = "3: Evil?]0;owned?:out [130:0]";
    for (const auto& [input, lines] : std::vector<listing_case>{
             // None named: the first keyboard, not the first port.
             {"", {through, keystation + " (default)", arturia, evil}},
             {"2", {through, keystation, arturia + " (chosen)", evil}},
             {"24:0", {through, keystation + " (chosen)", arturia, evil}},
             {"through", {through + " (chosen)", keystation, arturia, evil}},
             // Named but not there: nothing is marked.
             {"9", {through, keystation, arturia, evil}},
             {"nonesuch", {through, keystation, arturia, evil}}}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(keyboard_port_lines(PORTS, input), lines);
    }
}

TEST(inputs_list, with_no_keyboard_marks_none)
{
    const std::vector<keyboard_port> no_keyboard = {PORTS[0]};
    EXPECT_EQ(keyboard_port_lines(no_keyboard, ""), std::vector<std::string>{"0: Midi Through:Midi Through Port-0 [14:0]"});
    EXPECT_TRUE(keyboard_port_lines({}, "").empty());
}

}  // namespace
