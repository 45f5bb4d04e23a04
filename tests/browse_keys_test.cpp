// The browsing keys: the codes read_key gives, as a Windows console's _getch gives them, and what
// each key does, code by code.

#include "browse_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int EXTENDED = 224;  // prefix of the arrows, Home, Delete, ...
constexpr int FUNCTION = 0;    // prefix of F1 to F10, the Alt keys, the keypad without Num Lock
constexpr int UP = 72;
constexpr int LEFT = 75;       // 'K'
constexpr int RIGHT = 77;      // 'M'
constexpr int DOWN = 80;       // 'P'
constexpr int CR = 13;
constexpr int LF = 10;
constexpr int ESC = 27;
constexpr int CTRL_C = 3;
// A character with the extended prefix's code, as à is from a terminal: no own code follows it.
constexpr int CHARACTER_224 = -224;

// What one code did: "" for nothing (yet), else the action, with its program.
std::string described(const std::optional<browse_command>& command)
{
    if (!command)
        return "";
    switch (command->action) {
    case browse_action::next_tone: return "next";
    case browse_action::previous_tone: return "previous";
    case browse_action::next_bank: return "next bank";
    case browse_action::previous_bank: return "previous bank";
    case browse_action::program: return "program " + std::to_string(command->program);
    case browse_action::again: return "again";
    case browse_action::release: return "release";
    case browse_action::mark: return "mark";
    case browse_action::help: return "help";
    case browse_action::quit: return "quit";
    case browse_action::search_typing: return "/" + command->words;
    case browse_action::search: return "search " + command->words;
    case browse_action::search_next: return "search again " + command->words;
    case browse_action::search_given_up: return "given up";
    }
    return "unknown action";
}

struct keys_case {
    const char* name;
    std::vector<int> codes;
    std::vector<std::string> done;  // what each code did, one for each
};

void PrintTo(const keys_case& keys, std::ostream* out)
{
    *out << keys.name;
}

class browsing_keys : public testing::TestWithParam<keys_case> {};

TEST_P(browsing_keys, do_what_each_code_says_once_the_key_is_whole)
{
    ASSERT_EQ(GetParam().codes.size(), GetParam().done.size());
    browse_keys keys;
    std::vector<std::string> done;
    // A prefix is followed by its key's own code, as key_code_follows says of it.
    bool own_code_next = false;
    for (const int code : GetParam().codes) {
        const bool prefix = !own_code_next && (code == FUNCTION || code == EXTENDED);
        done.push_back(described(keys.take(code == CHARACTER_224 ? 224 : code, prefix)));
        own_code_next = prefix;
    }
    EXPECT_EQ(done, GetParam().done);
}

INSTANTIATE_TEST_SUITE_P(
    codes, browsing_keys,
    testing::Values(
        // The arrows, with the prefix of the arrow block and the keypad's.
        keys_case{"right", {EXTENDED, RIGHT, FUNCTION, RIGHT}, {"", "next", "", "next"}},
        keys_case{"left", {EXTENDED, LEFT, FUNCTION, LEFT}, {"", "previous", "", "previous"}},
        keys_case{"up_and_down", {EXTENDED, UP, EXTENDED, DOWN}, {"", "next bank", "", "previous bank"}},
        keys_case{"space_and_backspace", {' ', 8, 127}, {"next", "previous", "previous"}},
        keys_case{"dot_m_question_mark_q", {'.', 'm', '?', 'q'}, {"release", "mark", "help", "quit"}},
        keys_case{"ctrl_c_quits_as_q_does", {CTRL_C, CTRL_C}, {"quit", "quit"}},

        // A number is its digits, then Enter; Enter is CR from a terminal, LF from a file, and
        // CR LF once.
        keys_case{"number_and_carriage_return", {'1', '2', CR}, {"", "", "program 12"}},
        keys_case{"number_and_line_feed", {'4', '2', LF}, {"", "", "program 42"}},
        keys_case{"number_and_cr_lf", {'5', CR, LF, '6', CR, LF}, {"", "program 5", "", "", "program 6", ""}},
        keys_case{"lowest_and_highest_programs", {'0', CR, '1', '2', '7', CR}, {"", "program 0", "", "", "", "program 127"}},
        keys_case{"three_digits_with_leading_zeros", {'0', '0', '7', CR}, {"", "", "", "program 7"}},
        keys_case{"over_127_is_passed_over", {'1', '2', '8', CR, '9', CR}, {"", "", "", "", "", "program 9"}},
        keys_case{"more_than_three_digits_are_passed_over",
                  {'0', '1', '2', '7', CR, '1', '2', '3', '4', '5', '6', LF, '3', LF},
                  {"", "", "", "", "", "", "", "", "", "", "", "", "", "program 3"}},

        // Enter alone is the tone again, each time: only a line feed straight after a carriage
        // return belongs to it.
        keys_case{"enter_alone", {CR, LF, CR, CR, LF, LF}, {"again", "", "again", "again", "", "again"}},
        keys_case{"line_feed_after_a_key_after_cr", {CR, '5', LF, CR, 'x', LF},
                  {"again", "", "program 5", "again", "", "again"}},
        keys_case{"line_feed_after_an_arrow_after_cr", {CR, EXTENDED, RIGHT, LF}, {"again", "", "next", "again"}},

        // Digits followed by anything but Enter are dropped; the key that follows does what it
        // does.
        keys_case{"digits_then_space", {'1', '2', ' ', CR}, {"", "", "next", "again"}},
        keys_case{"digits_then_m", {'7', 'm', CR}, {"", "mark", "again"}},
        keys_case{"digits_then_an_ignored_key", {'7', 'x', CR}, {"", "", "again"}},
        keys_case{"digits_then_an_arrow", {'3', EXTENDED, RIGHT, CR}, {"", "", "next", "again"}},
        keys_case{"digits_then_a_function_key", {'3', FUNCTION, 59, CR}, {"", "", "", "again"}},
        keys_case{"digits_then_q", {'3', 'q'}, {"", "quit"}},
        keys_case{"digits_then_ctrl_c", {'3', CTRL_C}, {"", "quit"}},

        // Keys that do nothing, and leave what follows alone.
        keys_case{"letters_upper_case_q_and_m_and_controls", {'a', 'Q', 'M', 'k', 4, 9, ESC, ' '},
                  {"", "", "", "", "", "", "", "next"}},
        keys_case{"f1_and_f10", {FUNCTION, 59, FUNCTION, 68, ' '}, {"", "", "", "", "next"}},
        keys_case{"f11_home_delete", {EXTENDED, 133, EXTENDED, 71, EXTENDED, 83, ' '}, {"", "", "", "", "", "", "next"}},
        keys_case{"ctrl_at", {FUNCTION, 3, ' '}, {"", "", "next"}},  // its own code is Ctrl+C's

        // The own code of a key without a character is never read as a character, whatever
        // character shares it: Right is 'M', F5 '?', Alt+D ' ', Alt+C '.', Alt+F6 'm', Alt+F10 'q',
        // Alt+N '1', Alt+M '2'; Alt+Enter drops the digits too.
        keys_case{"f5_is_no_question_mark", {FUNCTION, '?'}, {"", ""}},
        keys_case{"alt_d_is_no_space", {FUNCTION, ' '}, {"", ""}},
        keys_case{"alt_c_is_no_dot", {FUNCTION, '.'}, {"", ""}},
        keys_case{"alt_f6_is_no_m", {FUNCTION, 'm'}, {"", ""}},
        keys_case{"alt_f10_is_no_q", {FUNCTION, 'q', ' '}, {"", "", "next"}},
        keys_case{"alt_n_and_alt_m_are_no_digits", {FUNCTION, '1', FUNCTION, '2', CR}, {"", "", "", "", "again"}},
        keys_case{"alt_m_between_digits_drops_them", {'1', FUNCTION, '2', CR}, {"", "", "", "again"}},
        keys_case{"alt_enter", {'5', FUNCTION, 28, CR}, {"", "", "", "again"}},

        // A character with a prefix's code is passed over, and the key after it is a key.
        keys_case{"character_224_then_m", {CHARACTER_224, 'm', CHARACTER_224, EXTENDED, RIGHT},
                  {"", "mark", "", "", "next"}},
        keys_case{"character_224_drops_digits", {'4', CHARACTER_224, CR}, {"", "", "again"}},

        // After /, keys are the words of a search up to Enter; the keys that browse are letters
        // then, q too, and Enter ends the words, not a number.
        keys_case{"slash_words_enter", {'1', '/', 'q', ' ', '2', '.', CR, LF, CR},
                  {"", "/", "/q", "/q ", "/q 2", "/q 2.", "search q 2.", "", "again"}},
        keys_case{"n_finds_the_same_words_again", {'n', '/', 'a', LF, 'n', 'n'},
                  {"", "/", "/a", "search a", "search again a", "search again a"}},
        keys_case{"a_new_search_replaces_the_words_of_n", {'/', 'a', CR, '/', 'b', CR, 'n'},
                  {"/", "/a", "search a", "/", "/b", "search b", "search again b"}},
        keys_case{"escape_and_empty_enter_give_up_and_n_keeps_the_last_words",
                  {'/', 'a', CR, '/', 'b', ESC, 'n', '/', LF, 'n'},
                  {"/", "/a", "search a", "/", "/b", "given up", "search again a", "/", "given up", "search again a"}},
        keys_case{"backspace_takes_back_a_character_of_any_length",
                  {'/', 0xE9, 0x20AC, 0x1F3B9, 'x', 8, 127, 127, 127, 127, 'o', CR},
                  {"/", "/\u00e9", "/\u00e9\u20ac", "/\u00e9\u20ac\U0001F3B9", "/\u00e9\u20ac\U0001F3B9x",
                   "/\u00e9\u20ac\U0001F3B9", "/\u00e9\u20ac", "/\u00e9", "/", "", "/o", "search o"}},
        // Controls, keys without a character, code points that are no characters: passed over.
        keys_case{"controls_and_keys_without_a_character_are_no_words",
                  {'/', 4, 9, 0x85, 0xD800, 0x110000, EXTENDED, RIGHT, FUNCTION, 59, 'a', CR},
                  {"/", "", "", "", "", "", "", "", "", "", "/a", "search a"}},
        keys_case{"a_prefix_s_code_typed_is_a_character", {'/', CHARACTER_224, CR}, {"/", "/\u00e0", "search \u00e0"}},
        keys_case{"ctrl_c_quits_while_typing", {'/', 'a', CTRL_C, 'm'}, {"/", "/a", "quit", "mark"}}),
    [](const testing::TestParamInfo<keys_case>& keys) { return std::string(keys.param.name); });

TEST(browsing_keys, words_stop_growing_at_a_bound_however_many_keys_come)
{
    browse_keys keys;
    keys.take('/', false);
    std::optional<browse_command> last;
    for (int i = 0; i < 10000; ++i) {
        if (auto command = keys.take(i % 2 == 0 ? 'a' : 0x4E2D, false))
            last = command;
    }
    ASSERT_TRUE(last);
    const std::string words = last->words;
    EXPECT_EQ(words.size(), 40u * 1u + 40u * 3u);  // 80 characters, half of them three bytes
    EXPECT_FALSE(keys.take('b', false));
    // Backspace still takes back one character, and the bound lets one in again.
    EXPECT_EQ(keys.take(127, false)->words, words.substr(0, words.size() - 3));
    EXPECT_EQ(keys.take('b', false)->words, words.substr(0, words.size() - 3) + "b");
    EXPECT_EQ(keys.take(CR, false)->action, browse_action::search);
}

}  // namespace
