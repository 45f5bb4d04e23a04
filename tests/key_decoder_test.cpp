#include "platform/posix/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Octal "\033" for ESC throughout: a hex escape would swallow a following a..f or digit.

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::span<const unsigned char> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// What one key press comes out as: its codes, or no codes when it is passed over.
using key_codes = std::vector<int>;
const key_codes passed = {};

key_codes codes_of(const decoded_key& key)
{
    return key_codes(key.codes, key.codes + key.code_count);
}

std::string describe(const decoded_key& key)
{
    switch (key.result) {
    case decoded_key::outcome::need_more:
        return "need_more";
    case decoded_key::outcome::passed_over:
        return "passed_over, length " + std::to_string(key.length);
    case decoded_key::outcome::key:
        break;
    }
    std::string text = "key";
    for (const int code : codes_of(key))
        text.append(" ").append(std::to_string(code));
    return text + ", length " + std::to_string(key.length);
}

std::string describe_expected(const key_codes& codes, std::size_t length)
{
    decoded_key key;
    key.result = codes.empty() ? decoded_key::outcome::passed_over : decoded_key::outcome::key;
    key.length = length;
    for (const int code : codes)
        key.codes[key.code_count++] = code;
    return describe(key);
}

// Decodes input that has ended, key after key, as the reader does once input is complete.
std::vector<key_codes> decode_all(std::string_view input)
{
    std::vector<key_codes> keys;
    while (!input.empty()) {
        const decoded_key key = decode_key(as_bytes(input), true);
        if (key.result == decoded_key::outcome::need_more || key.length == 0 || key.length > input.size()) {
            ADD_FAILURE() << describe(key) << " for the " << input.size() << " bytes left of complete input";
            break;
        }
        keys.push_back(key.result == decoded_key::outcome::key ? codes_of(key) : passed);
        input.remove_prefix(key.length);
    }
    return keys;
}

// ---- One key press, as each terminal sends it --------------------------------------------

struct key_case {
    const char* name;
    std::string_view bytes;
    key_codes codes;  // passed: a sequence without a code, consumed whole

    friend std::ostream& operator<<(std::ostream& out, const key_case& c) { return out << c.name; }
};

class one_key : public testing::TestWithParam<key_case> {};

// Each case is checked three ways: decoded once complete; decoded at once when the next key
// follows in the same read (and that key is not taken in); and every shorter start of it
// waits for more, so that a sequence split over reads is never decided early.
TEST_P(one_key, decodes_to_the_console_codes)
{
    const key_case& c = GetParam();
    const std::string expected = describe_expected(c.codes, c.bytes.size());

    EXPECT_EQ(describe(decode_key(as_bytes(c.bytes), true)), expected) << "input complete";

    const std::string followed = std::string(c.bytes) + "x";
    EXPECT_EQ(describe(decode_key(as_bytes(followed), false)), expected) << "followed by the next key";

    for (std::size_t length = 1; length < c.bytes.size(); ++length)
        EXPECT_EQ(describe(decode_key(as_bytes(c.bytes.substr(0, length)), false)), "need_more")
            << "first " << length << " bytes";
}

const key_case arrow_keys[] = {
    {"xterm_up", "\033[A", {224, 72}},
    {"xterm_down", "\033[B", {224, 80}},
    {"xterm_right", "\033[C", {224, 77}},
    {"xterm_left", "\033[D", {224, 75}},
    {"application_mode_up", "\033OA", {224, 72}},
    {"application_mode_left", "\033OD", {224, 75}},
    {"xterm_shift_up", "\033[1;2A", {224, 72}},
    {"xterm_ctrl_up", "\033[1;5A", {224, 141}},
    {"xterm_ctrl_down", "\033[1;5B", {224, 145}},
    {"xterm_ctrl_right", "\033[1;5C", {224, 116}},
    {"xterm_ctrl_left", "\033[1;5D", {224, 115}},
    {"xterm_alt_up", "\033[1;3A", {0, 152}},
    {"xterm_alt_down", "\033[1;3B", {0, 154}},
    {"xterm_alt_right", "\033[1;3C", {0, 157}},
    {"xterm_alt_left", "\033[1;3D", {0, 155}},
    {"ctrl_alt_up_counts_as_alt", "\033[1;7A", {0, 152}},
    {"alt_shift_down_counts_as_alt", "\033[1;4B", {0, 154}},
    {"ctrl_shift_left_counts_as_ctrl", "\033[1;6D", {224, 115}},
    {"meta_right_counts_as_alt", "\033[1;9C", {0, 157}},
    {"older_xterm_ctrl_up", "\033O5A", {224, 141}},
    {"rxvt_shift_up", "\033[a", {224, 72}},
    {"rxvt_shift_left", "\033[d", {224, 75}},
    {"rxvt_ctrl_up", "\033Oa", {224, 141}},
    {"rxvt_ctrl_right", "\033Oc", {224, 116}},
};
INSTANTIATE_TEST_SUITE_P(arrows, one_key, testing::ValuesIn(arrow_keys), testing::PrintToStringParamName());

const key_case editing_keys[] = {
    {"xterm_home", "\033[H", {224, 71}},
    {"xterm_end", "\033[F", {224, 79}},
    {"application_mode_home", "\033OH", {224, 71}},
    {"application_mode_end", "\033OF", {224, 79}},
    {"vt220_home", "\033[1~", {224, 71}},
    {"vt220_end", "\033[4~", {224, 79}},
    {"rxvt_home", "\033[7~", {224, 71}},
    {"rxvt_end", "\033[8~", {224, 79}},
    {"xterm_ctrl_home", "\033[1;5H", {224, 119}},
    {"xterm_ctrl_end", "\033[1;5F", {224, 117}},
    {"xterm_alt_home", "\033[1;3H", {0, 151}},
    {"xterm_alt_end", "\033[1;3F", {0, 159}},
    {"rxvt_ctrl_home", "\033[7^", {224, 119}},
    {"rxvt_shift_end", "\033[8$", {224, 79}},
    {"insert", "\033[2~", {224, 82}},
    {"delete", "\033[3~", {224, 83}},
    {"page_up", "\033[5~", {224, 73}},
    {"page_down", "\033[6~", {224, 81}},
    {"shift_delete", "\033[3;2~", {224, 83}},
    {"ctrl_insert", "\033[2;5~", {224, 146}},
    {"ctrl_delete", "\033[3;5~", {224, 147}},
    {"ctrl_page_up", "\033[5;5~", {224, 134}},
    {"ctrl_page_down", "\033[6;5~", {224, 118}},
    {"alt_insert", "\033[2;3~", {0, 162}},
    {"alt_delete", "\033[3;3~", {0, 163}},
    {"alt_page_up", "\033[5;3~", {0, 153}},
    {"alt_page_down", "\033[6;3~", {0, 161}},
    {"rxvt_ctrl_delete", "\033[3^", {224, 147}},
    {"rxvt_shift_page_down", "\033[6$", {224, 81}},
    {"rxvt_ctrl_shift_page_up_counts_as_ctrl", "\033[5@", {224, 134}},
    {"shift_tab", "\033[Z", {0, 15}},
};
INSTANTIATE_TEST_SUITE_P(editing, one_key, testing::ValuesIn(editing_keys), testing::PrintToStringParamName());

const key_case function_keys[] = {
    {"f1", "\033OP", {0, 59}},
    {"f2", "\033OQ", {0, 60}},
    {"f3", "\033OR", {0, 61}},
    {"f4", "\033OS", {0, 62}},
    {"f5", "\033[15~", {0, 63}},
    {"f6", "\033[17~", {0, 64}},
    {"f7", "\033[18~", {0, 65}},
    {"f8", "\033[19~", {0, 66}},
    {"f9", "\033[20~", {0, 67}},
    {"f10", "\033[21~", {0, 68}},
    {"f11", "\033[23~", {224, 133}},
    {"f12", "\033[24~", {224, 134}},
    {"rxvt_f1", "\033[11~", {0, 59}},
    {"rxvt_f4", "\033[14~", {0, 62}},
    {"linux_console_f1", "\033[[A", {0, 59}},
    {"linux_console_f5", "\033[[E", {0, 63}},
    {"xterm_shift_f1", "\033[1;2P", {0, 84}},
    {"older_xterm_shift_f1", "\033O2P", {0, 84}},
    {"xterm_ctrl_f2", "\033[1;5Q", {0, 95}},
    {"xterm_alt_f4", "\033[1;3S", {0, 107}},
    {"shift_f5", "\033[15;2~", {0, 88}},
    {"shift_f10", "\033[21;2~", {0, 93}},
    {"ctrl_f10", "\033[21;5~", {0, 103}},
    {"alt_f10", "\033[21;3~", {0, 113}},
    {"ctrl_alt_f10_counts_as_alt", "\033[21;7~", {0, 113}},
    {"shift_f12", "\033[24;2~", {224, 136}},
    {"ctrl_f11", "\033[23;5~", {224, 137}},
    {"alt_f11", "\033[23;3~", {224, 139}},
    {"alt_f12", "\033[24;3~", {224, 140}},
    {"rxvt_ctrl_f1", "\033[11^", {0, 94}},
    {"rxvt_shift_f3", "\033[25~", {0, 86}},
    {"rxvt_shift_f10", "\033[34~", {0, 93}},
    {"rxvt_ctrl_shift_f10_counts_as_ctrl", "\033[34^", {0, 103}},
    {"rxvt_shift_f11", "\033[23$", {224, 135}},
    {"rxvt_ctrl_shift_f12_counts_as_ctrl", "\033[24@", {224, 138}},
};
INSTANTIATE_TEST_SUITE_P(function, one_key, testing::ValuesIn(function_keys), testing::PrintToStringParamName());

const key_case characters[] = {
    {"letter", "q", {113}},
    {"capital", "Q", {81}},
    {"ctrl_c", "\003", {3}},
    {"enter", "\r", {13}},
    {"backspace", "\177", {127}},
    {"ctrl_at_as_the_console_gives_ctrl_2", "\0"sv, {0, 3}},
    {"two_byte_utf8", "\303\251", {0xE9}},
    {"three_byte_utf8", "\342\202\254", {0x20AC}},
    {"four_byte_utf8", "\360\235\204\236", {0x1D11E}},
    {"last_code_point", "\364\217\277\277", {0x10FFFF}},
    {"code_point_below_the_surrogates", "\355\237\277", {0xD7FF}},
    {"keypad_enter_in_application_mode", "\033OM", {13}},
    {"keypad_0_in_application_mode", "\033Op", {'0'}},
    {"keypad_plus_in_application_mode", "\033Ok", {'+'}},
};
INSTANTIATE_TEST_SUITE_P(characters, one_key, testing::ValuesIn(characters), testing::PrintToStringParamName());

const key_case alt_keys[] = {
    {"alt_q_does_not_quit", "\033q", {0, 16}},
    {"alt_shift_q", "\033Q", {0, 16}},
    {"alt_a", "\033" "a", {0, 30}},
    {"alt_p", "\033p", {0, 25}},
    {"alt_m", "\033m", {0, 50}},
    {"alt_z", "\033z", {0, 44}},
    {"alt_lower_o", "\033o", {0, 24}},
    {"alt_1", "\033" "1", {0, 120}},
    {"alt_9", "\033" "9", {0, 128}},
    {"alt_0", "\033" "0", {0, 129}},
    {"alt_minus", "\033-", {0, 130}},
    {"alt_equals", "\033=", {0, 131}},
    {"alt_with_a_character_without_code", "\033!", passed},
    {"alt_space", "\033 ", passed},
    {"alt_with_a_non_ascii_character", "\033\303\251", passed},
};
INSTANTIATE_TEST_SUITE_P(alt, one_key, testing::ValuesIn(alt_keys), testing::PrintToStringParamName());

const key_case unknown_sequences[] = {
    {"linux_console_keypad_5", "\033[G", passed},
    {"xterm_keypad_5", "\033[E", passed},
    {"unknown_key_number", "\033[99~", passed},
    {"bracketed_paste_start", "\033[200~", passed},
    {"terminal_reply", "\033[?1;2c", passed},
    {"three_parameters", "\033[1;2;3A", passed},
    {"key_number_on_a_letter_key", "\033[2;5A", passed},
    {"intermediate_byte", "\033[1 q", passed},
    {"unknown_linux_console_key", "\033[[F", passed},
    {"unknown_ss3_key", "\033Oz", passed},
    {"keypad_with_modifier", "\033O5p", passed},
};
INSTANTIATE_TEST_SUITE_P(unknown, one_key, testing::ValuesIn(unknown_sequences), testing::PrintToStringParamName());

// ---- Input that ends inside a key -------------------------------------------------------

struct ended_case {
    const char* name;
    std::string_view bytes;
    std::vector<key_codes> keys;

    friend std::ostream& operator<<(std::ostream& out, const ended_case& c) { return out << c.name; }
};

class input_ends : public testing::TestWithParam<ended_case> {};

// While more may come these bytes wait for it; once nothing more comes (the wait for the
// rest of a sequence ran out, or input ended) they are decided on what there is.
TEST_P(input_ends, decides_an_unfinished_key)
{
    const ended_case& c = GetParam();
    EXPECT_EQ(describe(decode_key(as_bytes(c.bytes), false)), "need_more");
    EXPECT_EQ(decode_all(c.bytes), c.keys);
}

const ended_case ended_cases[] = {
    {"lone_escape", "\033", {{27}}},
    {"alt_shift_o", "\033O", {{0, 24}}},
    {"alt_bracket", "\033[", {passed}},
    {"sequence_without_final_byte", "\033[1;5", {passed}},
    {"ss3_without_final_byte", "\033O5", {passed}},
    {"linux_console_without_letter", "\033[[", {passed}},
    {"utf8_without_last_byte", "\342\202", {{226}, {130}}},
    {"escape_and_unfinished_utf8", "\033\342\202", {{27}, {226}, {130}}},
};
INSTANTIATE_TEST_SUITE_P(unfinished, input_ends, testing::ValuesIn(ended_cases), testing::PrintToStringParamName());

// ---- Several keys in one read -----------------------------------------------------------

class key_stream : public testing::TestWithParam<ended_case> {};

TEST_P(key_stream, splits_into_keys)
{
    EXPECT_EQ(decode_all(GetParam().bytes), GetParam().keys);
}

const ended_case streams[] = {
    {"escape_escape_is_esc_then_what_follows", "\033\033[A", {{27}, {224, 72}}},
    {"three_escapes", "\033\033\033", {{27}, {27}, {27}}},
    {"escape_then_control_key", "\033\r", {{27}, {13}}},
    {"escape_then_backspace", "\033\177", {{27}, {127}}},
    {"alt_shift_o_then_enter", "\033O\r", {{0, 24}, {13}}},
    {"malformed_sequence_ends_before_a_control_byte", "\033[1\003", {passed, {3}}},
    {"malformed_sequence_ends_before_an_escape", "\033[2;\033[B", {passed, {224, 80}}},
    {"parameter_after_intermediate_ends_the_sequence", "\033[1!1A", {passed, {'1'}, {'A'}}},
    {"malformed_ss3_ends_before_a_control_byte", "\033O5\003", {passed, {3}}},
    {"alt_bracket_then_character", "\033[\303\251", {passed, {0xE9}}},
    {"continuation_byte_alone", "\200", {{0x80}}},
    {"byte_never_in_utf8", "\377", {{0xFF}}},
    {"overlong_two_byte_form", "\300\200", {{0xC0}, {0x80}}},
    {"overlong_three_byte_form", "\340\200\200", {{0xE0}, {0x80}, {0x80}}},
    {"surrogate", "\355\240\200", {{0xED}, {0xA0}, {0x80}}},
    {"beyond_last_code_point", "\364\220\200\200", {{0xF4}, {0x90}, {0x80}, {0x80}}},
    {"utf8_cut_short_by_ascii", "\342\202x", {{0xE2}, {0x82}, {'x'}}},
    {"escape_then_invalid_byte", "\033\377", {{27}, {0xFF}}},
    {"mixed_characters", "a\303\251\342\202\254q", {{'a'}, {0xE9}, {0x20AC}, {'q'}}},
};
INSTANTIATE_TEST_SUITE_P(streams, key_stream, testing::ValuesIn(streams), testing::PrintToStringParamName());

// ---- Robustness --------------------------------------------------------------------------

TEST(key_decoder, a_flood_of_parameter_bytes_is_passed_over_without_waiting_for_its_end)
{
    const std::string flood = "\033[" + std::string(1000, '1');
    const decoded_key key = decode_key(as_bytes(flood), false);
    EXPECT_EQ(key.result, decoded_key::outcome::passed_over);
    EXPECT_GE(key.length, 2u);
    EXPECT_LT(key.length, 100u);
}

bool same_decision(const decoded_key& a, const decoded_key& b)
{
    return a.result == b.result && a.length == b.length && a.code_count == b.code_count &&
           std::equal(a.codes, a.codes + a.code_count, b.codes);
}

// Every short input over the bytes that matter to the decoder: input that has ended is
// always consumed, and a decision made while more may come is not changed by what comes
// next (otherwise the keys would depend on how the bytes were split over reads).
TEST(key_decoder, every_short_input_is_consumed_and_decided_the_same_whatever_follows)
{
    const std::string alphabet = "\033[O1;5~A$q \003\200\303\251\342\377"s + '\0';
    std::vector<std::string> inputs{""};
    for (std::size_t length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& input : inputs)
            for (const char byte : alphabet)
                longer.push_back(input + byte);
        for (const std::string& input : longer) {
            const decoded_key complete = decode_key(as_bytes(input), true);
            ASSERT_TRUE(complete.result != decoded_key::outcome::need_more && complete.length >= 1 &&
                        complete.length <= input.size())
                << describe(complete) << " for complete " << testing::PrintToString(input);

            const decoded_key partial = decode_key(as_bytes(input), false);
            if (partial.result == decoded_key::outcome::need_more)
                continue;
            ASSERT_TRUE(same_decision(partial, complete)) << testing::PrintToString(input);
            std::string extended = input + ' ';
            for (const char next : alphabet) {
                extended.back() = next;
                ASSERT_TRUE(same_decision(decode_key(as_bytes(extended), false), partial))
                    << describe(partial) << " for " << testing::PrintToString(input) << " but "
                    << describe(decode_key(as_bytes(extended), false)) << " for "
                    << testing::PrintToString(extended);
            }
        }
        inputs = std::move(longer);
    }
}

}  // namespace
