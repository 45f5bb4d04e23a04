// The marks file's lines: which are this run's, what a mark adds and an unmark takes out, and
// every other byte kept as it was, whatever the file holds.

#include "marks_file.h"
#include "tone_marks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The channel counts from 0 here, while -c in the file counts from 1: "-c 10" is channel 9, and
// channel 0 is written without -c. A bank of -1 is one not given, so tone(-1, -1, 99) is written
// with no -b.
named_tone tone(int msb, int lsb, int program, int channel = 0, const char* name = "")
{
    return named_tone{msb, lsb, program, channel, name};
}

// The options as separate, unquoted words. In a line the device appears as 'FLUID Synth:0', since
// it holds a space.
const std::vector<std::string> SC88 = {"-d", "FLUID Synth:0", "-i", "sc-88pro"};

struct file_case {
    const char* name;
    // A std::string and not a char pointer, because one case holds null bytes.
    std::string text;
    // The tones the text marks for a run with SC88's options, as program and channel.
    std::vector<std::pair<int, int>> marked;
};

void PrintTo(const file_case& c, std::ostream* out)
{
    *out << c.name;
}

class marks_file_lines : public testing::TestWithParam<file_case> {};

// Takes each text through three steps: find the run's marks, add one, take it out again. Program
// 99 is marked in none of the cases, which matters because a tone marked already would add no
// line.
TEST_P(marks_file_lines, are_the_run_s_where_they_give_its_options_and_kept_as_they_are)
{
    const std::string& text = GetParam().text;
    std::vector<std::pair<int, int>> found;
    for (const kept_mark& mark : marks_of_run(text, SC88)) {
        found.emplace_back(mark.tone.program, mark.tone.channel);
        // The two offsets must lie within the text in order, also for a last line with no line
        // end.
        EXPECT_LE(mark.begin, mark.end);
        EXPECT_LE(mark.end, text.size());
    }
    EXPECT_EQ(found, GetParam().marked);
    // A new mark leaves every byte there, and a line of its own after them.
    const std::string marked = text_with_mark(text, tone(-1, -1, 99), true, SC88);
    // An ASSERT, since substr() below would throw if the result were shorter than the text.
    ASSERT_TRUE(marked.starts_with(text));
    const std::string added = marked.substr(text.size());
    // The form with a line end in front is for a text whose last line has none, where the mark
    // would otherwise run on from it. Either form passes here; the unmarking below tells them
    // apart, as a needless line end would stay behind.
    EXPECT_TRUE(added == "marked: -f 99 -d 'FLUID Synth:0' -i sc-88pro\n" ||
                added == "\nmarked: -f 99 -d 'FLUID Synth:0' -i sc-88pro\n")
        << added;
    // Unmarked again, the file is as it was, but for a line end the last line had not.
    const std::string unmarked = text_with_mark(marked, tone(-1, -1, 99), false, SC88);
    EXPECT_EQ(unmarked, text.empty() || text.ends_with('\n') ? text : text + "\n");
}

// The name follows a tab and is no part of the options. With no -c, the channel is 0.
const std::string ours = "marked: -b 8:3 -f 5 -d 'FLUID Synth:0' -i sc-88pro\tPiano\n";

// A line counts when its options, once unquoted, are the run's own, however they were quoted. In
// the CR case the second line lacks -d and is another run's. The s suffix in the null case keeps
// the bytes after the first null, which a plain literal would lose. A bad line does not stop the
// search: ours is still found after it.
INSTANTIATE_TEST_SUITE_P(
    files, marks_file_lines,
    testing::Values(
        file_case{"empty", "", {}},
        file_case{"one_of_ours", ours, {{5, 0}}},
        file_case{"without_its_name_or_line_end", "marked: -f 7 -c 10 -d 'FLUID Synth:0' -i sc-88pro", {{7, 9}}},
        file_case{"as_tones_lists_them_without_marked", "-f 7 -d 'FLUID Synth:0' -i sc-88pro\tOrgan\n", {{7, 0}}},
        file_case{"cr_line_ends", "marked: -f 1 -d 'FLUID Synth:0' -i sc-88pro\r\nmarked: -f 2 -i sc-88pro\r\n", {{1, 0}}},
        file_case{"quoted_otherwise", "marked: -f 3 -d FLUID\\ Synth:0 -i \"sc-88pro\"\n", {{3, 0}}},
        file_case{"other_instruments_and_devices",
                  "marked: -f 1 -d 'FLUID Synth:0' -i jv-1080\nmarked: -f 1 -i sc-88pro\nmarked: -f 1\n", {}},
        file_case{"options_the_command_line_refuses",
                  "marked: -f 128 -d 'FLUID Synth:0' -i sc-88pro\nmarked: -b 200 -f 1 -d 'FLUID Synth:0' -i sc-88pro\n"
                  "marked: -f 1 -c 17 -d 'FLUID Synth:0' -i sc-88pro\nmarked: -f -1 -d 'FLUID Synth:0' -i sc-88pro\n"
                  "marked: -f 1 -b 1 -d 'FLUID Synth:0' -i sc-88pro\n",
                  {}},
        file_case{"an_open_quote", "marked: -f 1 -d 'FLUID Synth:0 -i sc-88pro\n", {}},
        file_case{"nuls", "marked: -f 1 -d 'FLUID\0Synth:0' -i sc-88pro\n\0\0\n"s + ours, {{5, 0}}},
        file_case{"other_programs_lines", "# my favourites\n\nsomething else\t-f 1\n" + ours + "trailing", {{5, 0}}},
        file_case{"many_words", "-f 1 " + std::string(10000, 'x') + std::string(20000, ' ') + "\n-" +
                                    std::string(100000, ' ') + "-f\n", {}}),
    [](const testing::TestParamInfo<file_case>& c) { return std::string(c.param.name); });

// Both copies of ours go, though the tone asked for has no name and they say Piano: bank, program
// and channel decide. The line without -d belongs to another run, and "-c 2" makes another tone,
// so both stay.
TEST(marks_file, an_unmark_takes_out_every_line_of_that_tone_and_no_other)
{
    const std::string text = "mine\n" + ours + "marked: -b 8:3 -f 5 -i sc-88pro\n" + ours +
                             "marked: -b 8:3 -f 5 -c 2 -d 'FLUID Synth:0' -i sc-88pro\n";
    EXPECT_EQ(text_with_mark(text, tone(8, 3, 5), false, SC88),
              "mine\nmarked: -b 8:3 -f 5 -i sc-88pro\nmarked: -b 8:3 -f 5 -c 2 -d 'FLUID Synth:0' -i sc-88pro\n");
    // Marked already, by this run or another: no second line.
    EXPECT_EQ(text_with_mark(text, tone(8, 3, 5), true, SC88), text);
}

TEST(marks_file, a_tone_s_line_is_the_line_printed_at_the_end)
{
    tone_marks marks;
    // The tone has no channel of its own (-1), so the 9 given beside it is the one written. The
    // escape in the name ends at 1b because n is no hex digit; a letter from a to f there would be
    // read into it.
    marks.toggle(tone(-1, 3, 0, -1, "Pi\x1bno"), 9);
    EXPECT_EQ(text_with_mark("", tone(-1, 3, 0, 9, "Pi\x1bno"), true, SC88), marks.lines(SC88).front() + "\n");
    const auto kept = marks_of_run(marks.lines(SC88).front(), SC88);
    // Stops the test before front() is called on an empty list.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().tone.bank_lsb, 3);
    EXPECT_EQ(kept.front().tone.bank_msb, -1);
    EXPECT_EQ(kept.front().tone.name, "Pi?no");
}

TEST(shell_words, take_back_each_word_shell_word_gives)
{
    for (const std::string word : {"plain", "", "FLUID Synth:0", "Bob's synth", "'", "''", "a\"b", "$HOME/x y", "\\n",
                                   "Flügel", "tab\there"}) {
        // The words on either side show that an empty word is still counted and that the quoting
        // does not swallow its neighbours.
        const auto words = shell_words("-x " + shell_word(word) + " end", 8);
        ASSERT_TRUE(words) << word;
        EXPECT_EQ(*words, (std::vector<std::string>{"-x", word, "end"})) << word;
    }
    // Three words against a limit of two give no result at all, not the first two.
    EXPECT_FALSE(shell_words("a b c", 2));
    EXPECT_FALSE(shell_words("'open", 8));
    EXPECT_FALSE(shell_words("\"open", 8));
}

}  // namespace
