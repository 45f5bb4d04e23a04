// The marks of a browsing run: which tones are marked, in what order, and the lines that tell
// them, whose options a shell takes back word for word.

#include "tone_marks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Marks tones in a tone_marks and compares every line it then gives, in order, with the text
// expected; later tests also pass such lines and single quoted words through a real shell to see
// the words come back unchanged. The parameterized test starts each case with a fresh object,
// while the ordering and identity tests keep one object through a series of toggles, so each
// expectation there rests on the toggles before it. In the tones built here, -1 stands for a bank
// controller that is not sent, and the channel goes to toggle separately.
named_tone tone(int msb, int lsb, int program, const char* name = "")
{
    return named_tone{msb, lsb, program, -1, name};
}

struct line_case {
    // Also becomes the test's name suffix, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    named_tone tone;
    int channel;  // counted from 0
    // Plain words before any quoting; the quoted form belongs in the expected line.
    std::vector<std::string> chosen_options;
    std::string line;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of the struct.
void PrintTo(const line_case& c, std::ostream* out)
{
    *out << c.name;
}

class marked_line : public testing::TestWithParam<line_case> {};

TEST_P(marked_line, gives_the_options_that_play_the_tone_again)
{
    tone_marks marks;
    // True means the tone is now marked; without that there would be no line to compare.
    ASSERT_TRUE(marks.toggle(GetParam().tone, GetParam().channel));
    EXPECT_EQ(marks.lines(GetParam().chosen_options), lines{GetParam().line});
}

// Channels count from 0 here and from 1 in the line: 9 gives "-c 10", while 0 gives no -c at all.
// A missing MSB before an LSB is written as "-", as in "-b -:3".
INSTANTIATE_TEST_SUITE_P(
    tones_and_options, marked_line,
    testing::Values(
        line_case{"no_bank_select", tone(-1, -1, 5), 0, {}, "marked: -f 5"},
        line_case{"msb_alone", tone(8, -1, 5), 0, {}, "marked: -b 8 -f 5"},
        line_case{"lsb_alone", tone(-1, 3, 5), 0, {}, "marked: -b -:3 -f 5"},
        line_case{"msb_and_lsb", tone(8, 3, 0), 0, {}, "marked: -b 8:3 -f 0"},
        line_case{"bank_0_is_sent", tone(0, 0, 127), 0, {}, "marked: -b 0:0 -f 127"},
        line_case{"channel_10", tone(-1, -1, 0), 9, {}, "marked: -f 0 -c 10"},
        line_case{"channel_16_with_a_bank", tone(121, 1, 4), 15, {}, "marked: -b 121:1 -f 4 -c 16"},
        line_case{"chosen_options_as_given",
                  tone(-1, -1, 1),
                  0,
                  {"-d", "128:0", "-s", "/usr/share/sounds/sf2/FluidR3_GM.sf2", "-i", "sc-88pro", "-m", "GS"},
                  "marked: -f 1 -d 128:0 -s /usr/share/sounds/sf2/FluidR3_GM.sf2 -i sc-88pro -m GS"},
        line_case{"every_character_a_shell_leaves_alone", tone(-1, -1, 1), 0,
                  {"-d", "azAZ09@%+=:,./_-"}, "marked: -f 1 -d azAZ09@%+=:,./_-"},
        line_case{"a_space_is_quoted", tone(-1, -1, 2), 0, {"-d", "FLUID Synth:0"}, "marked: -f 2 -d 'FLUID Synth:0'"},
        line_case{"a_single_quote_is_given_outside_the_quotes", tone(-1, -1, 2), 0, {"-i", "Bob's synth"},
                  "marked: -f 2 -i 'Bob'\\''s synth'"},
        line_case{"a_dollar_is_quoted", tone(-1, -1, 2), 0, {"-s", "$HOME/a.sf2"}, "marked: -f 2 -s '$HOME/a.sf2'"},
        line_case{"an_empty_word_is_kept", tone(-1, -1, 2), 0, {"-d", ""}, "marked: -f 2 -d ''"},
        line_case{"a_word_beyond_ascii_is_quoted", tone(-1, -1, 2), 0, {"-i", "Flügel"}, "marked: -f 2 -i 'Flügel'"},
        // A device's name may come from anywhere: the terminal is given none of its commands.
        line_case{"control_characters_in_an_option_are_replaced", tone(-1, -1, 2), 0, {"-d", "a\x1b]0;x\x07"},
                  "marked: -f 2 -d 'a?]0;x?'"},
        line_case{"name_after_a_tab", tone(8, 3, 0, "Piano 1w"), 0, {"-i", "sc-88pro"},
                  "marked: -b 8:3 -f 0 -i sc-88pro\tPiano 1w"},
        line_case{"control_characters_and_escape_sequences_in_a_name_are_replaced", tone(-1, -1, 0, "Pi\tano\x1b[2J\x9b"),
                  0, {}, "marked: -f 0\tPi?ano?[2J?"}),
    [](const testing::TestParamInfo<line_case>& c) { return std::string(c.param.name); });

TEST(marks, are_told_in_the_order_marked_and_a_tone_marked_again_is_unmarked)
{
    tone_marks marks;
    EXPECT_EQ(marks.lines({}), lines{});
    EXPECT_TRUE(marks.toggle(tone(-1, -1, 9), 0));
    EXPECT_TRUE(marks.toggle(tone(-1, -1, 3), 0));
    EXPECT_TRUE(marks.toggle(tone(-1, -1, 7), 0));
    // The second toggle of program 3 takes it out from between 9 and 7, whose order stays.
    EXPECT_FALSE(marks.toggle(tone(-1, -1, 3), 0));
    EXPECT_EQ(marks.lines({}), (lines{"marked: -f 9", "marked: -f 7"}));
    // Marked afresh, program 3 goes to the end and does not regain its old place, giving 9, 7, 3.
    EXPECT_TRUE(marks.toggle(tone(-1, -1, 3), 0));
    EXPECT_EQ(marks.lines({}), (lines{"marked: -f 9", "marked: -f 7", "marked: -f 3"}));

    for (const int program : {9, 7, 3})
        EXPECT_FALSE(marks.toggle(tone(-1, -1, program), 0));
    EXPECT_EQ(marks.lines({}), lines{});
}

// The same program with another Bank Select, or on another channel, is another tone; the same
// tone with its name is the same tone.
TEST(marks, tell_tones_apart_by_channel_and_each_bank_controller)
{
    tone_marks marks;
    // A controller at 0 is not the same as one not sent, so the first four tones differ although
    // each number in their banks is -1 or 0.
    for (const named_tone& t : {tone(-1, -1, 5), tone(0, -1, 5), tone(-1, 0, 5), tone(0, 0, 5), tone(0, 1, 5)})
        EXPECT_TRUE(marks.toggle(t, 0));
    EXPECT_TRUE(marks.toggle(tone(-1, -1, 5), 9));
    EXPECT_EQ(marks.lines({}), (lines{"marked: -f 5", "marked: -b 0 -f 5", "marked: -b -:0 -f 5", "marked: -b 0:0 -f 5",
                                      "marked: -b 0:1 -f 5", "marked: -f 5 -c 10"}));

    // This removes the mark made without a name, so the name plays no part in the match.
    EXPECT_FALSE(marks.toggle(tone(0, 0, 5, "Piano"), 0));
    // Only the mark on channel 9 goes; the same program on channel 0 keeps its line.
    EXPECT_FALSE(marks.toggle(tone(-1, -1, 5), 9));
    EXPECT_EQ(marks.lines({}), (lines{"marked: -f 5", "marked: -b 0 -f 5", "marked: -b -:0 -f 5", "marked: -b 0:1 -f 5"}));
}

// What sh makes of the words of a marked line: printf prints each word it is given on a line of
// its own.
std::vector<std::string> words_by_the_shell(const std::string& words)
{
    // The shell's printf reuses its format until its arguments run out, so one "%s\n" serves any
    // number of words.
    const std::string command = "printf '%s\\n' " + words;
    std::FILE* shell = popen(command.c_str(), "r");
    if (shell == nullptr)
        return {"popen failed"};
    std::string output;
    char chunk[256];
    std::size_t count = 0;
    // Reads to the end of the output before pclose, so the shell is not cut off while still
    // writing.
    while ((count = std::fread(chunk, 1, sizeof chunk, shell)) > 0)
        output.append(chunk, count);
    // A syntax error from bad quoting ends up here; the message returned as the only word makes
    // the caller's comparison fail and shows what was printed.
    if (pclose(shell) != 0)
        return {"the shell failed: " + output};
    std::vector<std::string> words_out;
    // An empty word is an empty line and is kept: "a\n\nb\n" gives "a", "" and "b". A word holding
    // a newline would come back as two, so callers pass none.
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        words_out.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return words_out;
}

TEST(marks, give_lines_whose_options_a_shell_takes_back_word_for_word)
{
    // Holds quotes of both kinds, expansions, a backslash, globs, redirections, a comment sign and
    // an empty word, each of which an unquoted shell line would change, drop or act on.
    const std::vector<std::string> chosen = {
        "-d", "FLUID Synth:0",
        "-s", "/tmp/my fonts/Bob's \"best\" $HOME `id` $(id) \\n *.sf2",
        "-i", "gmgsxg.ins:Roland GS; rm -rf ~ & | > < # ! ? [a] {b,c} ~x",
        "-m", "",
    };
    tone_marks marks;
    marks.toggle(tone(8, 3, 5, "Piano"), 9);
    const lines told = marks.lines(chosen);
    ASSERT_EQ(told.size(), 1u);
    const std::string& line = told.front();
    ASSERT_EQ(line.rfind("marked: ", 0), 0u) << line;
    // None of the chosen words holds a tab, so the first one is the separator before the name.
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(tab), "\tPiano");

    std::vector<std::string> expected = {"-b", "8:3", "-f", "5", "-c", "10"};
    expected.insert(expected.end(), chosen.begin(), chosen.end());
    // Skips the 8 characters of "marked: " and stops before the tab, since the name is not one of
    // the options and would come back as an extra word.
    EXPECT_EQ(words_by_the_shell(line.substr(8, tab - 8)), expected) << line;
}

TEST(shell_words, are_left_alone_when_nothing_in_them_is_special_and_otherwise_taken_back_whole)
{
    for (const std::string word : {"a", "-d", "128:0", "/a/b.sf2", "x@y%z+1=2,3", "A-Z_0.9"})
        EXPECT_EQ(shell_word(word), word);
    // The tab has to come back as a tab, so shell_word quotes it without replacing it.
    for (const std::string word : {"", " ", "'", "''", "a'b'c", "\"", "\\", "$", "*", "~", "#", "a\tb", "é"}) {
        SCOPED_TRACE(word);
        const std::string quoted = shell_word(word);
        EXPECT_NE(quoted, word);
        // The second word shows that the quoting closes where it should: an unclosed quote would
        // swallow "end", and a lost empty word would leave "end" alone.
        EXPECT_EQ(words_by_the_shell(quoted + " " + shell_word("end")), (std::vector<std::string>{word, "end"}));
    }
}

}  // namespace
