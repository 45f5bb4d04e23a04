// A keyboard's bytes read into channel messages, and those messages routed to the tone being
// auditioned: what reaches the device, byte for byte, for scripts of what a keyboard sends.

#include "midi/keyboard_byte_reader.h"
#include "midi/keyboard_thru.h"
#include "midi/short_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using words = std::vector<std::string>;

// A message as it travels, "90 3C 64", as many bytes as its status calls for.
std::string hex(std::uint32_t message)
{
    // The status sits in the low byte of the word and its size rules the loop, so a program change
    // prints as "C1 05" with no third byte.
    const short_message_bytes bytes = unpack_short_message(message);
    std::string text;
    for (std::size_t i = 0; i < bytes.size; ++i) {
        // Four chars hold the longest piece: a space, two hex digits and the terminating null. The
        // first byte goes without the space, so the text compares equal to the literals in the
        // tables.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", bytes.bytes[i]);
        text += byte;
    }
    return text;
}

// Reads hex numbers parted by white space until one fails to parse, so a word that is not hex ends
// the list there without an error. Empty text gives no bytes.
std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// Packs up to three bytes and fills absent data bytes with 0, so "C0 07" becomes C0 07 00. Empty
// text makes at(0) throw, which fails the test instead of sending a made-up message.
std::uint32_t message_of(const std::string& text)
{
    const std::vector<std::uint8_t> bytes = bytes_of(text);
    return make_short_message(bytes.at(0), bytes.size() > 1 ? bytes[1] : 0, bytes.size() > 2 ? bytes[2] : 0);
}

// ---- The reader ----------------------------------------------------------------------------

struct reader_case {
    // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
    // unique within the suite.
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Written as hex() prints: upper case, two digits a byte, one space between. "90 3c 64" would
    // not match.
    words messages;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// reader_case. It puts the case's name in reports where the struct's raw bytes would otherwise be
// printed.
void PrintTo(const reader_case& c, std::ostream* out)
{
    *out << c.name;
}

class reader_reads : public testing::TestWithParam<reader_case> {};

// Feeds the bytes one at a time to a reader made for this case, so no running status carries over
// from another. take() gives a message on the byte that completes it and nothing on the others;
// comparing whole lists also catches a message too many.
TEST_P(reader_reads, whole_channel_messages_in_the_order_they_came)
{
    keyboard_byte_reader reader;
    words read;
    for (const std::uint8_t byte : GetParam().bytes)
        if (const auto message = reader.take(byte))
            read.push_back(hex(*message));
    EXPECT_EQ(read, GetParam().messages);
}

// Builds F0, then data_bytes bytes of data, then the end byte. Passing a status as the end makes a
// sysex that was never closed: sysex_of(5, 0x91) is F0 00 01 02 03 04 91, and that 91 must begin
// the next message.
std::vector<std::uint8_t> sysex_of(std::size_t data_bytes, std::uint8_t end = 0xF7)
{
    std::vector<std::uint8_t> bytes = {0xF0};
    // The mask wraps the count at 7F. Without it the 129th data byte would be 80, a status, which
    // would end the sysex early and spoil the megabyte case.
    for (std::size_t i = 0; i < data_bytes; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i & 0x7F));
    bytes.push_back(end);
    return bytes;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Running status is what most cases turn on. After 90 3C 64, the pair 40 64 alone gives 90 40 64,
// while after C1 each single byte is a message. F8 to FF may fall between any two bytes and change
// nothing, but F0 to F7 cancel the status: 3C 64 after F6 gives no message. A status arriving
// mid-message drops the part read, so 90 3C 80 3C 40 gives just 80 3C 40.
INSTANTIATE_TEST_SUITE_P(
    byte_streams, reader_reads,
    testing::Values(
        reader_case{"every_kind_of_channel_message",
                    bytes_of("80 3C 40 95 3C 64 AF 3C 10 B3 01 7F C4 05 D2 30 EE 00 40"),
                    {"80 3C 40", "95 3C 64", "AF 3C 10", "B3 01 7F", "C4 05", "D2 30", "EE 00 40"}},
        reader_case{"running_status_repeats_the_status_for_three_and_two_byte_messages",
                    bytes_of("90 3C 64 40 64 3C 00 C1 05 06 07"),
                    {"90 3C 64", "90 40 64", "90 3C 00", "C1 05", "C1 06", "C1 07"}},
        reader_case{"real_time_bytes_anywhere_leave_the_message_whole",
                    bytes_of("F8 90 F8 3C FA 64 FE 40 FC FF 64 F9 FD"), {"90 3C 64", "90 40 64"}},
        reader_case{"real_time_bytes_keep_running_status", bytes_of("B0 01 10 F8 01 20"), {"B0 01 10", "B0 01 20"}},
        reader_case{"a_sysex_is_passed_over_and_cancels_running_status",
                    joined({bytes_of("90 3C 64"), sysex_of(16), bytes_of("40 64 90 41 64")}), {"90 3C 64", "90 41 64"}},
        reader_case{"a_sysex_of_a_megabyte_is_passed_over", joined({sysex_of(1 << 20), bytes_of("90 3C 64")}),
                    {"90 3C 64"}},
        reader_case{"real_time_bytes_inside_a_sysex_do_not_end_it", joined({bytes_of("F0 01 F8 02 03"), {0xF7}}),
                    {}},
        reader_case{"a_sysex_without_its_end_ends_at_the_next_status", joined({sysex_of(5, 0x91), bytes_of("3C 64")}),
                    {"91 3C 64"}},
        reader_case{"a_message_cut_short_by_a_status_is_dropped", bytes_of("90 3C 80 3C 40 B0 07 C0 05"),
                    {"80 3C 40", "C0 05"}},
        reader_case{"data_with_no_status_before_it_is_dropped", bytes_of("3C 64 00 7F 90 3C 64"), {"90 3C 64"}},
        reader_case{"an_end_of_sysex_alone_is_no_status_to_run_on", bytes_of("F7 3C 64 92 3C 64"), {"92 3C 64"}},
        reader_case{"system_common_and_its_data_are_passed_over",
                    bytes_of("F1 10 F2 00 08 F3 02 F6 3C 64 F4 01 F5 02 90 3C 64"), {"90 3C 64"}},
        reader_case{"a_channel_message_after_a_cut_one_is_whole", bytes_of("90 3C 90 3D 64"), {"90 3D 64"}}),
    [](const testing::TestParamInfo<reader_case>& c) { return std::string(c.param.name); });

// Stops the reader one byte short of a note-on. Had the half message survived restart(), the first
// 64 would complete 90 3C 64; had the status alone survived, 64 3C would make a message by running
// status.
TEST(reader, forgets_a_message_begun_and_its_running_status_when_restarted)
{
    keyboard_byte_reader reader;
    for (const std::uint8_t byte : bytes_of("90 3C"))
        EXPECT_FALSE(reader.take(byte));
    reader.restart();
    EXPECT_FALSE(reader.take(0x64));
    EXPECT_FALSE(reader.take(0x3C));
    EXPECT_FALSE(reader.take(0x64));
}

// ---- The router ----------------------------------------------------------------------------

// A script: "@N" the tone now sounds on channel N (0..15), "release" releases what is held, any
// other step a message from the keyboard. What reaches the device, in order; "program N" where
// the keyboard asked for a program.
struct router_case {
    const char* name;
    // Each step is run in order against one router, so an "@N" affects the steps after it and not
    // the notes already sounding.
    words script;
    // Order counts as well as content, since the whole list is compared.
    words sent;
    // What holds_any() must say once the script is done. Left at false, it asks that the script
    // has let go of every note and pedal it pressed.
    bool held_after = false;
};

void PrintTo(const router_case& c, std::ostream* out)
{
    *out << c.name;
}

// Works on the caller's router, so that what it still holds can be asked afterwards. The words
// sent for a step come before the program it asks for.
words route(keyboard_thru& thru, const words& script)
{
    words sent;
    for (const std::string& step : script) {
        if (step.starts_with("@")) {
            // The channel is decimal and counts from 0, unlike the hex of the messages: "@15" is
            // the last channel and shows as the digit F in a status.
            thru.sound_on(std::stoi(step.substr(1)));
        } else if (step == "release") {
            thru.release_held([&](std::uint32_t word) { sent.push_back(hex(word)); });
        } else {
            // One message may give several words, and the first out.count of them are the answer.
            // With 3C sounding on channel 0 and the tone now on 9, pressing 3C again gives 90 3C
            // 00 and then 99 3C 70.
            const keyboard_thru::forwarded out = thru.take(message_of(step));
            for (std::size_t i = 0; i < out.count; ++i)
                sent.push_back(hex(out.words[i]));
            // Tests whether a program was asked for, not its value, so program 0 would be listed
            // too. The number is printed in decimal: C9 7F gives "program 127".
            if (out.program_asked)
                sent.push_back("program " + std::to_string(*out.program_asked));
        }
    }
    return sent;
}

class router_sends : public testing::TestWithParam<router_case> {};

// The script has to run before holds_any() is asked. Both are EXPECTs, so a case with wrong output
// still reports what was left held.
TEST_P(router_sends, what_the_tone_being_auditioned_should_hear)
{
    keyboard_thru thru;
    EXPECT_EQ(route(thru, GetParam().script), GetParam().sent);
    EXPECT_EQ(thru.holds_any(), GetParam().held_after);
}

// A held note is known by its keyboard channel and key, and keeps the channel it was sent on; its
// release and pressure go there even after "@N". Pedals do likewise, and count as down from 40 up:
// after "@5", 3F lifts the soft pedal on channel 0 alone, whereas 70 after "@9" is still down and
// goes to channels 0 and 9. Both then hold it, so the later 10 goes to both. All notes off reaches
// each channel that keyboard channel's notes went to, and their later note-offs send nothing.
INSTANTIATE_TEST_SUITE_P(
    keyboard_scripts, router_sends,
    testing::Values(
        router_case{"every_kind_from_any_channel_goes_to_the_tones_channel",
                    {"@4", "90 3C 64", "A0 3C 10", "80 3C 40", "91 3E 64", "BF 01 7F", "D2 30", "E8 00 40", "BB 07 64",
                     "91 3E 00"},
                    {"94 3C 64", "A4 3C 10", "84 3C 40", "94 3E 64", "B4 01 7F", "D4 30", "E4 00 40", "B4 07 64",
                     "94 3E 00"}},
        router_case{"the_channel_is_the_first_until_told", {"93 3C 64", "83 3C 00"}, {"90 3C 64", "80 3C 00"}},
        router_case{"bank_select_and_program_change_are_not_sent_and_a_program_is_asked_for",
                    {"@2", "B0 00 05", "B0 20 01", "C0 07", "C9 7F", "B0 01 02"},
                    {"program 7", "program 127", "B2 01 02"}},
        router_case{"a_note_held_across_a_tone_change_is_released_where_it_went",
                    {"@0", "90 3C 64", "@9", "90 40 64", "80 3C 40", "90 40 00"},
                    {"90 3C 64", "99 40 64", "80 3C 40", "99 40 00"}},
        router_case{"a_note_on_of_velocity_0_releases_where_the_note_went",
                    {"@0", "95 3C 64", "@9", "95 3C 00"}, {"90 3C 64", "90 3C 00"}},
        router_case{"polyphonic_pressure_follows_its_note", {"@1", "90 3C 64", "@2", "A0 3C 20", "A0 3D 20", "80 3C 00"},
                    {"91 3C 64", "A1 3C 20", "81 3C 00"}},
        // A note's release and pressure come from the keyboard channel it was played on: from another,
        // they are for a note never started.
        router_case{"a_note_off_for_a_note_never_started_is_dropped",
                    {"80 3C 40", "90 3C 00", "A0 3C 10", "92 3C 64", "83 3C 00", "A3 3C 10"}, {"90 3C 64"}, true},
        router_case{"the_same_key_pressed_again_on_another_channel_is_first_released_where_it_sounds",
                    {"@0", "90 3C 64", "@9", "90 3C 70", "80 3C 00"}, {"90 3C 64", "90 3C 00", "99 3C 70", "89 3C 00"}},
        router_case{"the_same_note_from_two_keyboard_channels_is_two_notes",
                    {"@3", "90 3C 64", "91 3C 64", "80 3C 00", "81 3C 00"},
                    {"93 3C 64", "93 3C 64", "83 3C 00", "83 3C 00"}},
        router_case{"a_pedal_held_across_a_tone_change_is_lifted_where_it_went",
                    {"@0", "B0 40 7F", "90 3C 64", "80 3C 00", "@9", "B0 40 00"},
                    {"B0 40 7F", "90 3C 64", "80 3C 00", "B0 40 00"}},
        router_case{"sostenuto_and_soft_pedals_too",
                    {"@0", "B0 42 7F", "B0 43 40", "@5", "B0 42 00", "B0 43 3F"},
                    {"B0 42 7F", "B0 43 40", "B0 42 00", "B0 43 3F"}},
        router_case{"a_pedal_lifted_that_was_never_pressed_goes_to_the_tones_channel", {"@6", "B0 40 00"},
                    {"B6 40 00"}},
        router_case{"a_continuous_pedal_still_down_goes_on_holding_where_it_went_and_comes_to_the_new_tone",
                    {"@0", "B0 40 50", "@9", "B0 40 70", "B0 40 7F", "B0 40 10"},
                    {"B0 40 50", "B0 40 70", "B9 40 70", "B0 40 7F", "B9 40 7F", "B0 40 10", "B9 40 10"}},
        router_case{"all_notes_off_ends_the_keyboard_channels_notes_everywhere_they_went",
                    {"@0", "90 3C 64", "@9", "90 40 64", "B0 7B 00", "80 3C 00", "80 40 00"},
                    {"90 3C 64", "99 40 64", "B0 7B 00", "B9 7B 00"}},
        router_case{"release_held_releases_every_note_and_pedal_where_it_went_and_nothing_is_held_after",
                    {"@0", "90 3C 64", "B0 40 7F", "@9", "92 40 64", "B2 42 7F", "@15", "release", "release"},
                    {"90 3C 64", "B0 40 7F", "99 40 64", "B9 42 7F", "90 3C 00", "B0 40 00", "99 40 00", "B9 42 00"}},
        router_case{"held_notes_and_pedals_are_told", {"90 3C 64", "B1 40 7F"}, {"90 3C 64", "B0 40 7F"}, true},
        router_case{"a_word_that_is_no_channel_message_sends_nothing", {"F8", "F0 01 02", "7F 7F 7F", "FF"}, {}}),
    [](const testing::TestParamInfo<router_case>& c) { return std::string(c.param.name); });

// Data bytes keep their 7 bits whatever a word held above them, and a channel beyond 15 is
// taken as its low bits: nothing out of range reaches the device.
TEST(router, sends_only_data_bytes_and_channels_in_range)
{
    keyboard_thru thru;
    // 0x13 keeps its low four bits, 3, hence the statuses 93 and D3 below.
    thru.sound_on(0x13);
    // From the low end the bytes are 90, FF, FF and FF. The two data bytes become 7F and the top
    // byte is left out.
    const keyboard_thru::forwarded out = thru.take(0xFFFFFF90u);
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.words[0], make_short_message(0x93, 0x7F, 0x7F));
    // Channel pressure has one data byte, 30. The 7F above it belongs to no part of the message
    // and must come out as 0.
    const keyboard_thru::forwarded pressure = thru.take(0x7F30D0u);
    ASSERT_EQ(pressure.count, 1u);
    EXPECT_EQ(pressure.words[0], make_short_message(0xD3, 0x30, 0));
}

}  // namespace
