#include "printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct name_case {
    const char* what;
    std::string name;
    std::string shown;
};

void PrintTo(const name_case& c, std::ostream* out)
{
    *out << c.what;
}

class printable_names : public testing::TestWithParam<name_case> {};

TEST_P(printable_names, keep_their_characters_and_lose_their_controls_one_question_mark_each)
{
    EXPECT_EQ(printable(GetParam().name), GetParam().shown);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    names, printable_names,
    testing::Values(
        name_case{"plain ASCII", "Acoustic Grand Piano 1:0 [x]~", "Acoustic Grand Piano 1:0 [x]~"},
        name_case{"empty", "", ""},
        name_case{"title, clear and colour", "\x1b]0;PWNED\x07\x1b[2J\x1b[31mRed", "?]0;PWNED??[2J?[31mRed"},
        name_case{"NUL inside", "a\0b"s, "a?b"},
        name_case{"tab, newline, carriage return", "a\tb\nc\rd", "a?b?c?d"},
        name_case{"every other C0 control", "\x01\x08\x0b\x0c\x0e\x1a\x1f", "???????"},
        name_case{"DEL", "Pad\x7f", "Pad?"},
        name_case{"C1 controls in UTF-8: first, CSI, last", "\xc2\x80x\xc2\x9b" "2Jx\xc2\x9f", "?x?2Jx?"},
        name_case{"the first character after C1 is kept", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        name_case{"a raw 0x9B (8-bit CSI)", "\x9b" "31mRed", "?31mRed"},
        name_case{"latin-1 bytes", "Caf\xe9 \xff", "Caf? ?"},
        name_case{"a lone continuation byte", "a\x80" "b", "a?b"},
        name_case{"2-byte character cut at the end", "Caf\xc3", "Caf?"},
        name_case{"3-byte character cut at the end", "\xe6\x97", "??"},
        name_case{"4-byte character cut before another", "\xf0\x9f\x8e" "A", "???A"},
        name_case{"overlong NUL", "\xc0\x80", "??"},
        name_case{"overlong 3-byte slash", "\xe0\x80\xaf", "???"},
        name_case{"overlong 4-byte", "\xf0\x80\x80\xaf", "????"},
        name_case{"surrogate", "\xed\xa0\x80", "???"},
        name_case{"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        name_case{"never a lead byte", "\xf5\x80\x80\x80\xfe", "?????"},
        name_case{"2-byte characters", "Cr\xc3\xa8me \xc3\xa9t\xc3\xa9", "Cr\xc3\xa8me \xc3\xa9t\xc3\xa9"},
        name_case{"3-byte characters", "\xe6\x97\xa5\xe6\x9c\xac \xed\x9f\xbf \xef\xbf\xbd",
                  "\xe6\x97\xa5\xe6\x9c\xac \xed\x9f\xbf \xef\xbf\xbd"},
        name_case{"4-byte characters", "\xf0\x9f\x8e\xb9 \xf4\x8f\xbf\xbf", "\xf0\x9f\x8e\xb9 \xf4\x8f\xbf\xbf"},
        name_case{"control between characters", "\xe6\x97\xa5\x1b\xe6\x9c\xac", "\xe6\x97\xa5?\xe6\x9c\xac"},
        // U+202E turns the rest of the line around: "tone no 1 " + it + "2 oN" reads "tone no 1 No 2".
        name_case{"embeddings and overrides, U+202A to U+202E", "a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae" "b",
                  "a?????b"},
        name_case{"isolates, U+2066 to U+2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
        name_case{"line and paragraph separators", "Pad\xe2\x80\xa8" "1\xe2\x80\xa9", "Pad?1?"},
        name_case{"their neighbours are kept", "\xe2\x80\xa9\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
                  "?\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"}));

struct shown_name_case {
    const char* what;
    std::string name;
    std::string shown;
};

void PrintTo(const shown_name_case& c, std::ostream* out)
{
    *out << c.what;
}

class shown_names : public testing::TestWithParam<shown_name_case> {};

TEST_P(shown_names, are_cut_after_as_many_characters_as_a_line_shows_with_a_mark)
{
    EXPECT_EQ(printable_shown_name(GetParam().name), GetParam().shown);
}

const std::string most(SHOWN_NAME_CHARACTERS, 'x');
const std::string most_in_a_script = [] {
    std::string name;
    for (std::size_t i = 0; i < SHOWN_NAME_CHARACTERS; ++i)
        name += "\xe6\x97\xa5";
    return name;
}();

INSTANTIATE_TEST_SUITE_P(
    names, shown_names,
    testing::Values(shown_name_case{"short", "Piano 1", "Piano 1"},
                    shown_name_case{"as long as a line shows", most, most},
                    shown_name_case{"one character more", most + "y", most + std::string(CUT_NAME_MARK)},
                    shown_name_case{"characters, not bytes", most_in_a_script, most_in_a_script},
                    shown_name_case{"a character of three bytes more", most_in_a_script + "\xe6\x97\xa5",
                                    most_in_a_script + std::string(CUT_NAME_MARK)},
                    shown_name_case{"a control counts as the character it is shown as",
                                    std::string(SHOWN_NAME_CHARACTERS - 1, 'x') + "\x1b[2J",
                                    std::string(SHOWN_NAME_CHARACTERS - 1, 'x') + "?" + std::string(CUT_NAME_MARK)}));

TEST(shown_names, of_sixteen_megabytes_give_a_line_of_their_first_characters)
{
    const std::string huge(16 * 1024 * 1024, 'n');
    EXPECT_EQ(printable_shown_name(huge), std::string(SHOWN_NAME_CHARACTERS, 'n') + std::string(CUT_NAME_MARK));
}

}  // namespace
