// The stepper driven by scripted keys against a recording stand-in for the platform.

#include "fake_platform.h"
#include "platform/key_input.h"
#include "tone_stepper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using log_entries = std::vector<std::string>;

constexpr int ESCAPED = 224;  // prefix of a key without a character (arrows, Home, ...)
constexpr int FUNCTION = 0;   // prefix of F1 to F10 and the Alt keys
constexpr int UP = 72;
constexpr int ALT_F10 = 113;  // shares its code with q

// The fake platform logs printed text behind "out: ". The space before the line feed belongs to
// the text.
const std::string PROMPT = "out: push any key,quit->q \n";
// The device is opened before the prompt is printed, so a run that cannot go on for want of a
// device or of tones ends without having asked for a key.
const log_entries START = {"open", PROMPT};
// The reset comes first because it is sent through the device, which has to be open still.
const log_entries END = {"reset", "close"};

// The log entry for one code read from the input. key(-1) is the entry for a read that found the
// input at its end.
std::string key(int code)
{
    return "key " + std::to_string(code);
}

// A turn as it must go: the text first, then the program, then the note; the next key
// releases the note.
log_entries turn(int tone_number, const std::string& program_hex, int first_key, int second_key)
{
    // The messages in hex: C0 is Program Change on channel 1, and 90 is Note On there, with note
    // 45 (69) and velocity 64 (100). The last one is a Note On with velocity 0, which MIDI takes
    // as the release. The caller gives the program both in decimal for the line and in hex for the
    // message, so neither is derived from the other.
    return {key(first_key), "out: tone no " + std::to_string(tone_number) + " \n", "send C0 " + program_hex,
            "send 90 45 64", key(second_key), "send 90 45 00"};
}

// Strings the parts together in the order given. A single entry goes in as a list of one, as in
// {key('q')}.
log_entries joined(std::initializer_list<log_entries> parts)
{
    log_entries all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One scripted run: the codes the input gives, one per read, and the complete log they must lead
// to.
struct stepper_case {
    const char* name;
    std::deque<int> keys;
    log_entries expected;
};

// Without this, googletest prints a failing parameter as raw bytes. It is found through the type's
// namespace, so it has to stay in the same one as stepper_case.
void PrintTo(const stepper_case& run, std::ostream* out)
{
    *out << run.name;
}

class stepper_runs : public testing::TestWithParam<stepper_case> {};

// The whole log is compared, not just the messages, so a key read too early or a line printed
// after its note fails as well.
TEST_P(stepper_runs, sends_and_prints_in_order)
{
    // The codes are handed out one per read. Once they are used up, the next read gives -1, which
    // is how the scripts without a final q come to their end.
    fake_platform_begin(GetParam().keys);
    const int status = run_tone_stepper();
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.log, GetParam().expected);
}

// Codes are taken in pairs: one starts a tone, the next releases it, and q ends the run only in
// the first of these places. With 'a', 224, 72, 'b', 'q' the tone 0 starts at a and is released by
// 224; 72 then starts tone 1, b releases it and q ends the run. If input ends while a note sounds,
// that same -1 releases it and no further key is read. The names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    key_scripts, stepper_runs,
    testing::Values(
        stepper_case{"q_first_sends_nothing_but_reset_and_close", {'q'}, joined({START, {key('q')}, END})},
        stepper_case{"each_turn_selects_the_next_program",
                     {'a', 'b', 'c', 'd', 'q'},
                     joined({START, turn(0, "00", 'a', 'b'), turn(1, "01", 'c', 'd'), {key('q')}, END})},
        stepper_case{"upper_case_Q_starts_a_tone", {'Q', 'x', 'q'},
                     joined({START, turn(0, "00", 'Q', 'x'), {key('q')}, END})},
        stepper_case{"q_while_sounding_only_releases", {'a', 'q', 'q'},
                     joined({START, turn(0, "00", 'a', 'q'), {key('q')}, END})},
        stepper_case{"ctrl_c_is_a_key_like_any_other", {3, 3, 'q'},
                     joined({START, turn(0, "00", 3, 3), {key('q')}, END})},
        stepper_case{"two_code_key_while_waiting_makes_a_whole_turn", {ESCAPED, UP, 'q'},
                     joined({START, turn(0, "00", ESCAPED, UP), {key('q')}, END})},
        stepper_case{"second_code_while_sounding_starts_the_next_tone", {'a', ESCAPED, UP, 'b', 'q'},
                     joined({START, turn(0, "00", 'a', ESCAPED), turn(1, "01", UP, 'b'), {key('q')}, END})},
        stepper_case{"second_code_113_while_sounding_ends_the_run", {'a', FUNCTION, ALT_F10},
                     joined({START, turn(0, "00", 'a', FUNCTION), {key(ALT_F10)}, END})},
        stepper_case{"end_of_input_while_waiting_ends_the_run", {'a', 'b'},
                     joined({START, turn(0, "00", 'a', 'b'), {key(-1)}, END})},
        stepper_case{"end_of_input_while_sounding_releases_first", {'a'},
                     joined({START, turn(0, "00", 'a', -1), END})}),
    [](const testing::TestParamInfo<stepper_case>& run) { return std::string(run.param.name); });

// Unreadable input (1), or a request to terminate (128 + SIGTERM's 15).
TEST(stepper, input_that_ends_in_failure_or_a_signal_gives_its_exit_status_with_the_note_released)
{
    for (const int input_status : {1, 143}) {
        SCOPED_TRACE(input_status);
        fake_platform_begin({'a'});
        // The status the platform reports once the input is over. It is set after the begin call
        // and before the run, so that it is there when the second read finds no key.
        fake_platform().input_exit_status = input_status;
        const int status = run_tone_stepper();
        const auto& state = fake_platform_end();
        EXPECT_EQ(status, input_status);
        // The same log as for input that simply ends while a note sounds: the failure shows in the
        // exit status alone, and the note is still released and the device reset.
        EXPECT_EQ(state.log, joined({START, turn(0, "00", 'a', -1), END}));
    }
}

// The reader gone or the disk full: nothing more sounds once a line cannot be written.
TEST(stepper, a_line_that_cannot_be_written_ends_the_run_before_its_turn_sounds_with_status_1)
{
    fake_platform_begin({'a', 'b', 'c', 'd'});
    // Keys a and b make up the first turn, which goes through. The third key, c, is read, but its
    // line cannot be written, so no Program Change or note follows and d is never asked for.
    fake_platform().output_full_from_key = 3;
    // Catches standard error from here until it is fetched, so the run has to lie between the two
    // calls.
    testing::internal::CaptureStderr();
    const int status = run_tone_stepper();
    const std::string errors = testing::internal::GetCapturedStderr();
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(state.log, joined({START, turn(0, "00", 'a', 'b'), {key('c')}, END}));
    // The advice fits a full disk: no reader has gone away.
    EXPECT_EQ(errors, "tonestep: cannot write to standard output: No space left on device; free some space on "
                      "its disk\n");
}

TEST(stepper, without_a_device_runs_all_the_same)
{
    fake_platform_begin({'a', 'b', 'q'});
    // The settings name no device, which is what allows the run to go on. The messages still show
    // up in the log, because the stepper makes the same calls whether or not anything can sound.
    fake_platform().device_present = false;
    const int status = run_tone_stepper();
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.log, joined({START, turn(0, "00", 'a', 'b'), {key('q')}, END}));
}

// A device the user named that cannot be opened is not replaced by silence: the run ends
// before the prompt.
TEST(stepper, a_named_device_that_cannot_be_opened_ends_the_run_before_the_prompt_with_status_1)
{
    tone_settings settings;
    settings.device_named = true;
    fake_platform_begin({'a', 'b', 'q'});
    fake_platform().device_present = false;
    const int status = run_tone_stepper(settings);
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 1);
    // Neither reset nor close follows, as there is no open device for them.
    EXPECT_EQ(state.log, log_entries{"open"});
}

// Programs go 0 to 127 and then start again at 0; the number printed is always the program
// sent, and no data byte ever exceeds 127.
TEST(stepper, tone_numbers_wrap_after_127)
{
    // Two keys for each of 130 turns: programs 0 to 127, then 0 and 1 again, just enough to see
    // past the wrap. The q after them falls in the waiting place and ends the run.
    std::deque<int> keys(2 * 130, ' ');
    keys.push_back('q');
    fake_platform_begin(keys);
    run_tone_stepper();
    // The reference looks into the fake platform's own state, so it has to be used before another
    // run begins.
    const auto& log = fake_platform_end().log;

    log_entries tone_lines;
    log_entries selects;
    for (const auto& entry : log) {
        if (entry.starts_with("out: tone no"))
            tone_lines.push_back(entry);
        if (entry.starts_with("send C0"))
            selects.push_back(entry);
    }
    // Stops the test if the counts are off, because the lines below index up to 129. With one line
    // and one program per turn, the same index in both lists is the same turn.
    ASSERT_EQ(tone_lines.size(), 130u);
    ASSERT_EQ(selects.size(), 130u);
    EXPECT_EQ(tone_lines[127], "out: tone no 127 \n");
    EXPECT_EQ(selects[127], "send C0 7F");
    EXPECT_EQ(tone_lines[128], "out: tone no 0 \n");
    EXPECT_EQ(selects[128], "send C0 00");
    EXPECT_EQ(tone_lines[129], "out: tone no 1 \n");
    EXPECT_EQ(selects[129], "send C0 01");
    // A short message packs its status and two data bytes into the low 24 bits of a word, so
    // nothing may reach bit 24 or above.
    EXPECT_EQ(std::count(log.begin(), log.end(), "word with bits above 23"), 0);
    EXPECT_EQ(log.back(), "close");
}

// Settings from the command line: every message of a turn on the chosen channel, Bank Select
// MSB then LSB before the program, the chosen note and velocity, and the first program chosen;
// the reset stays the device's own, on every channel.
TEST(stepper, plays_the_channel_bank_note_velocity_and_first_program_it_is_given)
{
    tone_settings settings;
    settings.channel = 9;
    settings.bank_msb = 8;
    settings.bank_lsb = 3;
    settings.notes = {49};
    settings.velocity = 1;
    settings.first_program = 127;
    fake_platform_begin({'a', 'b', 'c', 'd', 'q'});
    EXPECT_EQ(run_tone_stepper(settings), 0);
    const auto& state = fake_platform_end();
    const auto settings_turn = [](int tone_number, const std::string& program_hex, int first_key, int second_key) {
        return log_entries{key(first_key), "out: tone no " + std::to_string(tone_number) + " \n", "send B9 00 08",
                           "send B9 20 03", "send C9 " + program_hex, "send 99 31 01", key(second_key),
                           "send 99 31 00"};
    };
    EXPECT_EQ(state.log,
              joined({START, settings_turn(127, "7F", 'a', 'b'), settings_turn(0, "00", 'c', 'd'), {key('q')}, END}));
}

TEST(stepper, sends_no_bank_select_without_a_bank_and_only_the_msb_without_an_lsb)
{
    // MSB, LSB, what goes before the Program Change.
    const std::vector<std::tuple<int, int, log_entries>> banks = {
        {-1, -1, {}}, {0, -1, {"send B0 00 00"}}, {0, 0, {"send B0 00 00", "send B0 20 00"}}};
    for (const auto& [msb, lsb, selects] : banks) {
        SCOPED_TRACE(testing::Message() << msb << ":" << lsb);
        tone_settings settings;
        settings.bank_msb = msb;
        settings.bank_lsb = lsb;
        fake_platform_begin({'a', 'b', 'q'});
        run_tone_stepper(settings);
        log_entries expected = turn(0, "00", 'a', 'b');
        // The first two entries of a turn are the key and the printed line, so position 2 is just
        // before the Program Change, where Bank Select has to go to take effect with it.
        expected.insert(expected.begin() + 2, selects.begin(), selects.end());
        EXPECT_EQ(fake_platform_end().log, joined({START, expected, {key('q')}, END}));
    }
}

// The channel counts from 0 and -1 means no bank part, as in the settings. lines holds the tone
// lines of two turns, in order.
struct names_case {
    const char* name;
    int channel;
    int bank_msb;
    int bank_lsb;
    bool device_names_programs;
    std::vector<std::string> lines;
};

void PrintTo(const names_case& names, std::ostream* out)
{
    *out << names.name;
}

class tone_names : public testing::TestWithParam<names_case> {};

// Only the printed lines are compared, since other tests cover the messages. A tone without a name
// keeps the plain form of the line, with a space after the number.
TEST_P(tone_names, follow_the_number_as_the_device_or_general_midi_names_them)
{
    tone_settings settings;
    settings.names = true;
    settings.channel = GetParam().channel;
    settings.bank_msb = GetParam().bank_msb;
    settings.bank_lsb = GetParam().bank_lsb;
    // Two turns from here print programs 127 and 0, the last and the first entry of the General
    // MIDI table, which would show a name that is off by one at either end.
    settings.first_program = 127;
    fake_platform_begin({'a', 'b', 'c', 'd', 'q'});
    // The fake device then makes up names such as "own 9/8:1/127", for channel, MSB, LSB and
    // program, so the line shows what it was asked for.
    fake_platform().device_names_programs = GetParam().device_names_programs;
    run_tone_stepper(settings);
    log_entries lines;
    for (const auto& entry : fake_platform_end().log) {
        if (entry.starts_with("out: tone no"))
            lines.push_back(entry);
    }
    EXPECT_EQ(lines, GetParam().lines);
}

// General MIDI names are used only where they hold: no bank or bank 0:0, and not on channel 10,
// where programs choose drum kits. A 1 in either half of the bank is enough to drop them. The
// device's own names come before these rules, so they appear even on channel 10 in bank 8:1.
INSTANTIATE_TEST_SUITE_P(
    devices_banks_and_channels, tone_names,
    testing::Values(
        names_case{"general_midi_in_the_first_bank", 0, -1, -1, false,
                   {"out: tone no 127 Gunshot\n", "out: tone no 0 Acoustic Grand Piano\n"}},
        names_case{"general_midi_with_bank_0_selected", 3, 0, 0, false,
                   {"out: tone no 127 Gunshot\n", "out: tone no 0 Acoustic Grand Piano\n"}},
        names_case{"none_in_another_bank", 0, 1, -1, false, {"out: tone no 127 \n", "out: tone no 0 \n"}},
        names_case{"none_in_another_bank_by_its_lsb", 0, 0, 1, false, {"out: tone no 127 \n", "out: tone no 0 \n"}},
        names_case{"none_for_the_drum_kits_of_channel_10", 9, -1, -1, false,
                   {"out: tone no 127 \n", "out: tone no 0 \n"}},
        names_case{"the_devices_own_wherever_it_has_them", 9, 8, 1, true,
                   {"out: tone no 127 own 9/8:1/127\n", "out: tone no 0 own 9/8:1/0\n"}}),
    [](const testing::TestParamInfo<names_case>& tried) { return std::string(tried.param.name); });

}  // namespace

namespace {

// Takes the channel last, unlike named_tone itself, so that it can be left out. The default -1
// means that the tone is not tied to a channel and plays on the one in the settings.
named_tone tone(int msb, int lsb, int program, const char* name, int channel = -1)
{
    return named_tone{msb, lsb, program, channel, name};
}

// Channels count from 0. One that is not listed keeps a null list, which says that the instrument
// names nothing there. A channel listed twice keeps the later list.
instrument instrument_with(std::initializer_list<std::pair<int, tone_list>> channels)
{
    // The maker and model appear in the message about a channel without tones, so a change here
    // has to be made there too.
    instrument made{"Maker", "Model", "model.midnam", {}};
    for (const auto& [channel, tones] : channels)
        made.channel_tones[static_cast<std::size_t>(channel)] = std::make_shared<const tone_list>(tones);
    return made;
}

// Program 0 is in both banks, so a walk that went by program alone would mix up Piano and Piano 2.
// The first bank has no LSB, which shows in the text as "bank 0" against "bank 8:2" and in one
// Bank Select message against two.
const tone_list TWO_BANKS = {tone(0, -1, 0, "Piano"), tone(0, -1, 5, "Organ"), tone(8, 2, 0, "Piano 2")};

// The tones come from one of two places: named is an instrument chosen beforehand, device_tones is
// what the opened device itself knows. A case fills one and leaves the other empty.
struct walk_case {
    const char* name;
    tone_settings settings;
    std::optional<instrument> named;
    tone_list device_tones;
    log_entries expected;
};

void PrintTo(const walk_case& walk, std::ostream* out)
{
    *out << walk.name;
}

// In a walk, bank and first program say where to begin in the list of tones; the defaults begin at
// its first tone.
tone_settings walk_settings(bool names, int bank_msb = -1, int first_program = 0)
{
    tone_settings settings;
    settings.all_tones = true;
    settings.names = names;
    settings.bank_msb = bank_msb;
    settings.first_program = first_program;
    return settings;
}

// As -c CHANNEL (counted from 1) sets them.
tone_settings on_channel(tone_settings settings, int channel)
{
    settings.channel = channel - 1;
    settings.channel_chosen = true;
    return settings;
}

// A SoundFont's presets as the built-in synthesizer lists them: the melodic ones, then the kits.
const tone_list PRESETS_AND_KITS = {tone(-1, -1, 0, "Piano"), tone(-1, -1, 19, "Church Organ"),
                                    tone(-1, -1, 25, "TR-808", PERCUSSION_CHANNEL),
                                    tone(-1, -1, 32, "Jazz", PERCUSSION_CHANNEL)};
// An instrument whose tones are all drum kits, as a Cakewalk file's Drum lines mark them.
const tone_list DRUM_KITS = {tone(0, -1, 0, "Standard", PERCUSSION_CHANNEL),
                             tone(0, -1, 8, "Room", PERCUSSION_CHANNEL)};

// line is the text after "tone no ", with its space at the end if there is no name. selects holds
// the bank messages and the Program Change together. status_channel is the channel as one hex
// digit, so "9" gives "send 99 45 64".
log_entries walked_turn(const std::string& line, const log_entries& selects, const std::string& status_channel,
                        int first_key, int second_key)
{
    log_entries entries = {key(first_key), "out: tone no " + line + "\n"};
    entries.insert(entries.end(), selects.begin(), selects.end());
    entries.insert(entries.end(), {"send 9" + status_channel + " 45 64", key(second_key),
                                   "send 9" + status_channel + " 45 00"});
    return entries;
}

class walks : public testing::TestWithParam<walk_case> {};

// Eight keys make four turns. A list of three tones thus comes round to its first again, and one
// of two is gone through twice, which shows that the walk repeats in the same order.
TEST_P(walks, send_each_tones_own_bank_select_and_program_in_order_and_start_again_after_the_last)
{
    fake_platform_begin({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'q'});
    fake_platform().device_tones = GetParam().device_tones;
    // The empty second member means that there is no way to look up an instrument by the device's
    // name, so the tones can only come from the case itself.
    const int status = run_tone_stepper(GetParam().settings, tone_source{GetParam().named, {}});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fake_platform_end().log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    instruments_and_devices, walks,
    testing::Values(
        walk_case{"a_documents_banks_named",
                  walk_settings(true),
                  instrument_with({{0, TWO_BANKS}}),
                  {},
                  joined({START, walked_turn("0 bank 0 Piano", {"send B0 00 00", "send C0 00"}, "0", 'a', 'b'),
                          walked_turn("5 bank 0 Organ", {"send B0 00 00", "send C0 05"}, "0", 'c', 'd'),
                          walked_turn("0 bank 8:2 Piano 2", {"send B0 00 08", "send B0 20 02", "send C0 00"}, "0",
                                      'e', 'f'),
                          walked_turn("0 bank 0 Piano", {"send B0 00 00", "send C0 00"}, "0", 'g', 'h'),
                          {key('q')}, END})},
        walk_case{"without_names_the_line_is_the_program_alone",
                  walk_settings(false),
                  instrument_with({{0, TWO_BANKS}}),
                  {},
                  joined({START, walked_turn("0 ", {"send B0 00 00", "send C0 00"}, "0", 'a', 'b'),
                          walked_turn("5 ", {"send B0 00 00", "send C0 05"}, "0", 'c', 'd'),
                          walked_turn("0 ", {"send B0 00 08", "send B0 20 02", "send C0 00"}, "0", 'e', 'f'),
                          walked_turn("0 ", {"send B0 00 00", "send C0 00"}, "0", 'g', 'h'), {key('q')}, END})},
        walk_case{"from_the_bank_and_program_asked_for",
                  walk_settings(true, 0, 3),
                  instrument_with({{0, TWO_BANKS}}),
                  {},
                  joined({START, walked_turn("5 bank 0 Organ", {"send B0 00 00", "send C0 05"}, "0", 'a', 'b'),
                          walked_turn("0 bank 8:2 Piano 2", {"send B0 00 08", "send B0 20 02", "send C0 00"}, "0",
                                      'c', 'd'),
                          walked_turn("0 bank 0 Piano", {"send B0 00 00", "send C0 00"}, "0", 'e', 'f'),
                          walked_turn("5 bank 0 Organ", {"send B0 00 00", "send C0 05"}, "0", 'g', 'h'),
                          {key('q')}, END})},
        // A SoundFont's drum kits sound on the percussion channel only; a control character in
        // a name is shown, not obeyed.
        walk_case{"a_devices_own_tones_drum_kits_on_channel_10",
                  walk_settings(true),
                  std::nullopt,
                  {tone(-1, -1, 0, "Standard\x1b[2J"), tone(-1, -1, 25, "TR-808", PERCUSSION_CHANNEL)},
                  joined({START, walked_turn("0 Standard?[2J", {"send C0 00"}, "0", 'a', 'b'),
                          walked_turn("25 channel 10 TR-808", {"send C9 19"}, "9", 'c', 'd'),
                          walked_turn("0 Standard?[2J", {"send C0 00"}, "0", 'e', 'f'),
                          walked_turn("25 channel 10 TR-808", {"send C9 19"}, "9", 'g', 'h'), {key('q')}, END})},
        // Given a channel, a walk goes through what sounds there: the percussion channel's kits,
        // another channel's melodic tones, from the program asked for.
        walk_case{"on_channel_10_the_drum_kits_alone",
                  on_channel(walk_settings(true, -1, 19), 10),
                  std::nullopt,
                  PRESETS_AND_KITS,
                  joined({START, walked_turn("25 TR-808", {"send C9 19"}, "9", 'a', 'b'),
                          walked_turn("32 Jazz", {"send C9 20"}, "9", 'c', 'd'),
                          walked_turn("25 TR-808", {"send C9 19"}, "9", 'e', 'f'),
                          walked_turn("32 Jazz", {"send C9 20"}, "9", 'g', 'h'), {key('q')}, END})},
        walk_case{"on_another_channel_the_melodic_tones_alone",
                  on_channel(walk_settings(true, -1, 19), 3),
                  std::nullopt,
                  PRESETS_AND_KITS,
                  joined({START, walked_turn("19 Church Organ", {"send C2 13"}, "2", 'a', 'b'),
                          walked_turn("0 Piano", {"send C2 00"}, "2", 'c', 'd'),
                          walked_turn("19 Church Organ", {"send C2 13"}, "2", 'e', 'f'),
                          walked_turn("0 Piano", {"send C2 00"}, "2", 'g', 'h'), {key('q')}, END})},
        // An instrument of drum kits alone plays on their channel when none is given.
        walk_case{"an_instrument_of_drum_kits_on_channel_10",
                  walk_settings(true),
                  instrument_with({{0, DRUM_KITS}, {9, DRUM_KITS}}),
                  {},
                  joined({START, walked_turn("0 bank 0 Standard", {"send B9 00 00", "send C9 00"}, "9", 'a', 'b'),
                          walked_turn("8 bank 0 Room", {"send B9 00 00", "send C9 08"}, "9", 'c', 'd'),
                          walked_turn("0 bank 0 Standard", {"send B9 00 00", "send C9 00"}, "9", 'e', 'f'),
                          walked_turn("8 bank 0 Room", {"send B9 00 00", "send C9 08"}, "9", 'g', 'h'),
                          {key('q')}, END})}),
    [](const testing::TestParamInfo<walk_case>& tried) { return std::string(tried.param.name); });

// With no device, a walk through a document's tones goes on in silence, its names printed, as
// a run without -a does; one through the device's own tones has none, and ends before the prompt
// with status 1 (the platform has said why).
TEST(stepper, a_walk_without_a_device_goes_on_silently_when_a_document_gives_its_tones)
{
    fake_platform_begin({'a', 'b', 'c', 'd', 'q'});
    fake_platform().device_present = false;
    int status = run_tone_stepper(walk_settings(true), tone_source{instrument_with({{0, TWO_BANKS}}), {}});
    EXPECT_EQ(status, 0);
    // The calls on no device do nothing; they are logged all the same.
    EXPECT_EQ(fake_platform_end().log,
              joined({START, walked_turn("0 bank 0 Piano", {"send B0 00 00", "send C0 00"}, "0", 'a', 'b'),
                      walked_turn("5 bank 0 Organ", {"send B0 00 00", "send C0 05"}, "0", 'c', 'd'), {key('q')},
                      END}));

    fake_platform_begin({'a', 'b', 'q'});
    fake_platform().device_present = false;
    status = run_tone_stepper(walk_settings(true), tone_source{});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fake_platform_end().log, log_entries{"open"});
}

// Nothing to walk through is said before the prompt, and ends the run with status 2.
TEST(stepper, a_walk_with_no_tones_to_walk_ends_before_the_prompt_with_status_2_and_one_line)
{
    const tone_list kits_alone(PRESETS_AND_KITS.begin() + 2, PRESETS_AND_KITS.end());
    // what, the settings, the instrument, the device's tones, the line
    const std::vector<std::tuple<const char*, tone_settings, std::optional<instrument>, tone_list, std::string>> cases = {
        {"a device that knows no tones", walk_settings(true), std::nullopt, {},
         "tonestep: --all needs to know the device's tones: name its instrument with -i (see 'tonestep "
         "--instruments'), or play the built-in synthesizer\n"},
        {"a device of drum kits alone on another channel", on_channel(walk_settings(true), 1), std::nullopt,
         kits_alone, "tonestep: the device's tones are all drum kits, which sound on channel 10 alone; choose it with -c 10\n"},
        {"an instrument naming nothing on the channel", walk_settings(true), instrument_with({{9, TWO_BANKS}}), {},
         "tonestep: Maker Model names no tones on channel 1; it names tones on channel 10; choose one with -c\n"},
        {"an instrument naming nothing on the first, a run of others and one more", walk_settings(true),
         instrument_with({{1, TWO_BANKS}, {2, TWO_BANKS}, {3, TWO_BANKS}, {9, TWO_BANKS}, {12, TWO_BANKS}}), {},
         "tonestep: Maker Model names no tones on channel 1; it names tones on channels 2-4, 10, 13; choose one "
         "with -c\n"},
        {"an instrument of drum kits given another channel", on_channel(walk_settings(true), 2),
         instrument_with({{1, DRUM_KITS}, {9, DRUM_KITS}}), {},
         "tonestep: Maker Model names no tones on channel 2; it names tones on channel 10; choose one with -c\n"}};
    for (const auto& [name, settings, named, device_tones, line] : cases) {
        SCOPED_TRACE(name);
        fake_platform_begin({'a', 'b', 'q'});
        fake_platform().device_tones = device_tones;
        testing::internal::CaptureStderr();
        const int status = run_tone_stepper(settings, tone_source{named, {}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(fake_platform_end().log, (log_entries{"open", "close"}));
    }
}

// An instrument's names are its own on each channel: none where it names nothing, and never
// General MIDI's in their place.
TEST(stepper, names_tones_as_the_instrument_does_on_the_channel_played)
{
    // Three kinds of channel: index 0 names nothing, index 1 names both programs played, and index
    // 9 names program 0 but not 1.
    const instrument mt32_like = instrument_with(
        {{1, {tone(-1, -1, 0, "Acou Piano 1"), tone(-1, -1, 1, "Acou Piano 2")}}, {9, {tone(-1, -1, 0, "Rhythm")}}});
    const std::vector<std::tuple<int, std::string, std::string>> channels = {
        {0, "out: tone no 0 \n", "out: tone no 1 \n"},
        {1, "out: tone no 0 Acou Piano 1\n", "out: tone no 1 Acou Piano 2\n"},
        {9, "out: tone no 0 Rhythm\n", "out: tone no 1 \n"}};
    for (const auto& [channel, first, second] : channels) {
        SCOPED_TRACE(channel);
        tone_settings settings;
        settings.names = true;
        settings.channel = channel;
        fake_platform_begin({'a', 'b', 'c', 'd', 'q'});
        // Lets the device offer names of its own, so that falling back on them would show as "own"
        // in the lines. Falling back on General MIDI would show as Acoustic Grand Piano.
        fake_platform().device_names_programs = true;
        run_tone_stepper(settings, tone_source{mt32_like, {}});
        log_entries lines;
        for (const auto& entry : fake_platform_end().log) {
            if (entry.starts_with("out: tone no"))
                lines.push_back(entry);
        }
        EXPECT_EQ(lines, (log_entries{first, second}));
    }
}

// With no Bank Select sent, a device plays the bank it starts in: an instrument's names are those
// of that bank, and one that names none there prints none, and says once how to choose a bank.
TEST(stepper, names_without_a_bank_select_are_those_of_the_bank_the_device_starts_in)
{
    const tone_list jv_like = {tone(80, 0, 0, "Symphonique"), tone(81, 0, 0, "Piano"), tone(81, 0, 1, "Strings")};
    const tone_list sc_88_pro_like = {tone(0, 3, 0, "Piano 1"), tone(8, 3, 0, "Piano 1w"), tone(0, 2, 1, "Piano 2 (88)"),
                                      tone(0, 3, 1, "Piano 2")};
    const std::string told = "tonestep: Maker Model names no tones in the bank it plays with no Bank Select, and "
                             "none is sent: no names are printed; choose a bank with -b (such as -b 80:0), or step "
                             "through every tone with -a\n";
    // what, the tones, -b's MSB and LSB, the two tone lines, what standard error says
    const std::vector<std::tuple<const char*, tone_list, int, int, log_entries, std::string>> cases = {
        {"no bank of its names sounds", jv_like, -1, -1, {"out: tone no 0 \n", "out: tone no 1 \n"}, told},
        {"the bank asked for", jv_like, 81, 0, {"out: tone no 0 Piano\n", "out: tone no 1 Strings\n"}, ""},
        {"its own map", sc_88_pro_like, -1, -1, {"out: tone no 0 Piano 1\n", "out: tone no 1 Piano 2\n"}, ""}};
    for (const auto& [name, tones, msb, lsb, lines, errors] : cases) {
        SCOPED_TRACE(name);
        tone_settings settings;
        settings.names = true;
        settings.bank_msb = msb;
        settings.bank_lsb = lsb;
        fake_platform_begin({'a', 'b', 'c', 'd', 'q'});
        testing::internal::CaptureStderr();
        run_tone_stepper(settings, tone_source{instrument_with({{0, tones}}), {}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), errors);
        log_entries printed;
        for (const auto& entry : fake_platform_end().log) {
            if (entry.starts_with("out: tone no"))
                printed.push_back(entry);
        }
        EXPECT_EQ(printed, lines);
    }
}

// The instrument a device's own name says it is, asked once the device is open; one the user
// named comes first and the device is not asked.
TEST(stepper, asks_which_instrument_the_opened_device_is_unless_one_was_named)
{
    // The two instruments differ only in the name of program 0, so the printed line tells which of
    // them was used.
    const instrument by_device = instrument_with({{0, {tone(-1, -1, 0, "From the device")}}});
    const instrument by_user = instrument_with({{0, {tone(-1, -1, 0, "From the user")}}});
    for (const bool user_named : {false, true}) {
        SCOPED_TRACE(user_named);
        tone_settings settings;
        settings.names = true;
        std::vector<std::string> asked;
        // Notes down each name it is asked about and always finds the same instrument, so asked
        // shows both whether the question was put and with what name.
        tone_source source{user_named ? std::optional(by_user) : std::nullopt, [&](const std::string& name) {
                               asked.push_back(name);
                               return std::optional(by_device);
                           }};
        fake_platform_begin({'a', 'b', 'q'});
        fake_platform().device_name = "JV-1080 MIDI 1";
        run_tone_stepper(settings, source);
        const auto& log = fake_platform_end().log;
        // Compares the whole list, so asking twice about the device would fail as much as not
        // asking or asking with a shortened name.
        EXPECT_EQ(asked, user_named ? std::vector<std::string>{} : std::vector<std::string>{"JV-1080 MIDI 1"});
        EXPECT_NE(std::find(log.begin(), log.end(),
                            std::string("out: tone no 0 From the ") + (user_named ? "user\n" : "device\n")),
                  log.end());
    }
}

// A device with no name of its own (the built-in synthesizer) names no instrument: the installed
// documents are not looked through for it.
TEST(stepper, does_not_ask_which_instrument_a_device_without_a_name_is)
{
    // The fake device is left without a name here, unlike in the test above, so the function below
    // must not be called.
    bool asked = false;
    tone_source source{std::nullopt, [&](const std::string&) {
                           asked = true;
                           return std::optional<instrument>();
                       }};
    fake_platform_begin({'a', 'b', 'q'});
    run_tone_stepper({}, source);
    fake_platform_end();
    EXPECT_FALSE(asked);
}

// The mode's message goes first, once, before the prompt, and the instrument is given the time
// it needs to act on it before the first Program Change. Without a mode nothing is sent.
TEST(stepper, sends_the_modes_message_once_before_the_prompt_and_waits_before_the_first_program)
{
    // The round without a mode shows that the message comes from the setting and is not sent by
    // default.
    for (const auto mode : {std::optional<system_mode>(), std::optional(system_mode::gs)}) {
        SCOPED_TRACE(mode.has_value());
        tone_settings settings;
        settings.mode = mode;
        fake_platform_begin({'a', 'b', 'c', 'd', 'q'});
        run_tone_stepper(settings);
        const auto& state = fake_platform_end();
        log_entries expected = joined({START, turn(0, "00", 'a', 'b'), turn(1, "01", 'c', 'd'), {key('q')}, END});
        if (!mode) {
            EXPECT_EQ(state.log, expected);
            continue;
        }
        // Goes between "open" and the prompt. This is the GS Reset; the 41 before the closing F7
        // is its checksum over 40 00 7F 00. These add up to 191, which leaves 63 over 128, and 128
        // - 63 is 65, hex 41.
        expected.insert(expected.begin() + 1, "sysex F0 41 10 42 12 40 00 7F 00 41 F7");
        EXPECT_EQ(state.log, expected);
        // Gives the time of the first call logged with this text. The entry has to be among the
        // calls, because the iterator found is dereferenced.
        const auto time_of = [&](const std::string& entry) {
            return std::find_if(state.calls_at.begin(), state.calls_at.end(),
                                [&](const auto& call) { return call.first == entry; })
                ->second;
        };
        // Only a lower limit is checked, so a slow machine cannot fail it. The wait may lie
        // anywhere between the two messages, before or after the prompt.
        EXPECT_GE(time_of("send C0 00") - time_of("sysex F0 41 10 42 12 40 00 7F 00 41 F7"),
                  SYSTEM_MODE_SETTLING_TIME);
    }
}

// Until the run holds its device, a request to terminate ends the program there and then; the run
// takes the requests over as soon as the device is open, before it sends anything or looks
// through the documents for the device's instrument, and before any key is awaited, a device or
// none.
TEST(stepper, takes_over_the_requests_to_terminate_as_soon_as_its_device_is_open)
{
    for (const bool device_present : {true, false}) {
        SCOPED_TRACE(device_present);
        tone_settings settings;
        settings.mode = system_mode::gs;
        fake_platform_begin({'q'});
        fake_platform().device_present = device_present;
        fake_platform().device_name = "Named Device";
        tone_source source;
        source.named_by_device = [](const std::string&) {
            fake_platform().log.push_back("instrument looked for");
            return std::optional<instrument>();
        };
        run_tone_stepper(settings, source);
        const auto& state = fake_platform_end();
        ASSERT_FALSE(state.log.empty());
        EXPECT_EQ(state.log.front(), "open");
        EXPECT_EQ(state.termination_handed_to_the_run_at, std::optional<std::size_t>(1));
    }
}

}  // namespace

// Keys that browse the tones (--keys), a chord, and tones that step on their own (--every).
namespace {

constexpr int RIGHT = 77;
constexpr int LEFT = 75;
constexpr int DOWN = 80;

const log_entries BROWSE_START = {"open", "out: push Space or Right for the next tone, ? for the keys, q to quit\n"};
const std::string ON = "send 90 45 64";
const std::string OFF = "send 90 45 00";
const std::string KEYS_HELP = "out: keys:\n"
                              "  Right, Space     the next tone\n"
                              "  Left, Backspace  the previous tone\n"
                              "  Up, Down         the next, the previous bank\n"
                              "  digits, Enter    that program\n"
                              "  Enter            this tone again\n"
                              "  .                silence\n"
                              "  m                mark this tone, or unmark it\n"
                              "  ?                these keys\n"
                              "  q, Ctrl+C        quit\n";

log_entries keys(std::initializer_list<int> codes)
{
    log_entries entries;
    for (const int code : codes)
        entries.push_back(key(code));
    return entries;
}

std::string hex(int byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// A tone selected on channel 1 with the test note: its line, its Bank Select, its program, its note.
log_entries selected(int program, const log_entries& bank_select = {})
{
    log_entries entries = {"out: tone no " + std::to_string(program) + " \n"};
    entries.insert(entries.end(), bank_select.begin(), bank_select.end());
    entries.insert(entries.end(), {"send C0 " + hex(program), ON});
    return entries;
}

// The same in a bank whose Bank Select its line shows, as each line does while keys browse.
log_entries selected_in_bank(int program, const std::string& bank, const log_entries& bank_select)
{
    log_entries entries = selected(program, bank_select);
    entries.front() = "out: tone no " + std::to_string(program) + " bank " + bank + " \n";
    return entries;
}

tone_settings browsing(const std::function<void(tone_settings&)>& change = {})
{
    tone_settings settings;
    settings.browse_keys = true;
    if (change)
        change(settings);
    return settings;
}

struct browse_case {
    const char* name;
    tone_settings settings;
    std::deque<int> keys;
    log_entries expected;
    tone_list device_tones = {};
};

void PrintTo(const browse_case& run, std::ostream* out)
{
    *out << run.name;
}

class browse_runs : public testing::TestWithParam<browse_case> {};

TEST_P(browse_runs, release_the_sounding_tone_before_the_next_tones_line_bank_program_and_notes)
{
    fake_platform_begin(GetParam().keys);
    fake_platform().device_tones = GetParam().device_tones;
    const int status = run_tone_stepper(GetParam().settings);
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.log, GetParam().expected);
}

const tone_list WALKED_BY_KEYS = {tone(0, -1, 0, "Piano"), tone(0, -1, 5, "Organ"), tone(8, 2, 0, "Piano 2"),
                                  tone(-1, -1, 25, "TR-808", PERCUSSION_CHANNEL)};

INSTANTIATE_TEST_SUITE_P(
    key_scripts, browse_runs,
    testing::Values(
        browse_case{"arrows_space_and_backspace", browsing(),
                    {' ', ESCAPED, RIGHT, ESCAPED, LEFT, 8, 127, 'q'},
                    joined({BROWSE_START, keys({' '}), selected(0), keys({ESCAPED, RIGHT}), {OFF}, selected(1),
                            keys({ESCAPED, LEFT}), {OFF}, selected(0), keys({8}), {OFF}, selected(127), keys({127}),
                            {OFF}, selected(126), keys({'q'}), {OFF}, END})},
        browse_case{"up_and_down_change_the_bank_msb", browsing(),
                    {' ', ESCAPED, UP, ESCAPED, DOWN, ESCAPED, DOWN, 'q'},
                    joined({BROWSE_START, keys({' '}), selected(0), keys({ESCAPED, UP}), {OFF},
                            selected_in_bank(0, "1", {"send B0 00 01"}), keys({ESCAPED, DOWN}), {OFF},
                            selected_in_bank(0, "0", {"send B0 00 00"}), keys({ESCAPED, DOWN}), {OFF},
                            selected_in_bank(0, "127", {"send B0 00 7F"}), keys({'q'}), {OFF}, END})},
        browse_case{"on_the_channel_and_bank_asked_for",
                    browsing([](tone_settings& s) {
                        s.channel = 9;
                        s.bank_msb = 8;
                        s.bank_lsb = 3;
                        s.first_program = 5;
                    }),
                    {ESCAPED, UP, ' ', 'q'},
                    joined({BROWSE_START, keys({ESCAPED, UP}),
                            {"out: tone no 5 bank 9:3 \n", "send B9 00 09", "send B9 20 03", "send C9 05", "send 99 45 64"},
                            keys({' '}),
                            {"send 99 45 00", "out: tone no 6 bank 9:3 \n", "send B9 00 09", "send B9 20 03", "send C9 06",
                             "send 99 45 64"},
                            keys({'q'}), {"send 99 45 00"}, END})},
        browse_case{"a_number_and_enter", browsing(),
                    {'1', '2', '\r', '1', '2', '8', '\r', '4', ' ', '\r', 'q'},
                    joined({BROWSE_START, keys({'1', '2', '\r'}), selected(12), keys({'1', '2', '8', '\r', '4', ' '}),
                            {OFF}, selected(13), keys({'\r'}), {OFF}, selected(13), keys({'q'}), {OFF}, END})},
        browse_case{"enter_alone_is_the_tone_again_and_nothing_before_the_first", browsing(),
                    {'\r', '\n', ' ', '\r', '\n', '\n', 'q'},
                    joined({BROWSE_START, keys({'\r', '\n', ' '}), selected(0), keys({'\r'}), {OFF}, selected(0),
                            keys({'\n', '\n'}), {OFF}, selected(0), keys({'q'}), {OFF}, END})},
        browse_case{"dot_silences_until_a_key_selects_a_tone", browsing(),
                    {' ', '.', '.', 'x', '\r', '.', 'q'},
                    joined({BROWSE_START, keys({' '}), selected(0), keys({'.'}), {OFF}, keys({'.', 'x', '\r'}),
                            selected(0), keys({'.'}), {OFF}, keys({'q'}), END})},
        browse_case{"other_keys_send_nothing_and_the_note_sounds_on", browsing(),
                    {' ', 'a', 'Q', 'M', 27, 4, FUNCTION, 59, FUNCTION, ALT_F10, ESCAPED, 71, FUNCTION, 3, 'q'},
                    joined({BROWSE_START, keys({' '}), selected(0),
                            keys({'a', 'Q', 'M', 27, 4, FUNCTION, 59, FUNCTION, ALT_F10, ESCAPED, 71, FUNCTION, 3, 'q'}),
                            {OFF}, END})},
        browse_case{"ctrl_c_ends_the_run_as_q_does_and_the_marks_are_told", browsing(), {' ', 'm', '4', 3},
                    joined({BROWSE_START, keys({' '}), selected(0), keys({'m'}), {"out: tone no 0 marked\n"},
                            keys({'4', 3}), {OFF}, {"out: marked: -f 0\tAcoustic Grand Piano\n"}, END})},
        browse_case{"question_mark_prints_the_keys_and_leaves_the_note", browsing(), {'?', ' ', '?', 'q'},
                    joined({BROWSE_START, keys({'?'}), {KEYS_HELP}, keys({' '}), selected(0), keys({'?'}), {KEYS_HELP},
                            keys({'q'}), {OFF}, END})},
        // Marks carry the tone's name where it is known, even when tone lines do not.
        browse_case{"m_marks_and_unmarks_and_the_marks_are_told_after_the_release", browsing(),
                    {'m', ' ', 'm', 'm', ESCAPED, RIGHT, 'm', ' ', 'm', 'q'},
                    joined({BROWSE_START, keys({'m', ' '}), selected(0), keys({'m'}), {"out: tone no 0 marked\n"},
                            keys({'m'}), {"out: tone no 0 unmarked\n"}, keys({ESCAPED, RIGHT}), {OFF}, selected(1),
                            keys({'m'}), {"out: tone no 1 marked\n"}, keys({' '}), {OFF}, selected(2), keys({'m'}),
                            {"out: tone no 2 marked\n"}, keys({'q'}), {OFF},
                            {"out: marked: -f 1\tBright Acoustic Piano\nmarked: -f 2\tElectric Grand Piano\n"}, END})},
        browse_case{"marks_on_another_channel_and_bank_with_the_chosen_options",
                    browsing([](tone_settings& s) {
                        s.channel = 9;
                        s.bank_lsb = 3;
                        s.chosen_options = {"-d", "FLUID Synth:0"};
                    }),
                    {' ', 'm', ESCAPED, UP, 'm', 'q'},
                    joined({BROWSE_START, keys({' '}),
                            {"out: tone no 0 bank -:3 \n", "send B9 20 03", "send C9 00", "send 99 45 64"},
                            keys({'m'}), {"out: tone no 0 marked\n"}, keys({ESCAPED, UP}),
                            {"send 99 45 00", "out: tone no 0 bank 1:3 \n", "send B9 00 01", "send B9 20 03", "send C9 00",
                             "send 99 45 64"},
                            keys({'m'}), {"out: tone no 0 marked\n"}, keys({'q'}), {"send 99 45 00"},
                            {"out: marked: -b -:3 -f 0 -c 10 -d 'FLUID Synth:0'\n"
                             "marked: -b 1:3 -f 0 -c 10 -d 'FLUID Synth:0'\n"},
                            END})},
        browse_case{"a_walk_by_banks_and_numbers_with_each_tones_channel",
                    browsing([](tone_settings& s) { s.all_tones = true; }),
                    {ESCAPED, UP, 'm', ESCAPED, DOWN, '4', '\r', ESCAPED, DOWN, 'm', ESCAPED, UP, 'q'},
                    joined({BROWSE_START, keys({ESCAPED, UP}),
                            {"out: tone no 0 bank 8:2 \n", "send B0 00 08", "send B0 20 02", "send C0 00", ON},
                            keys({'m'}), {"out: tone no 0 marked\n"}, keys({ESCAPED, DOWN}), {OFF},
                            selected_in_bank(0, "0", {"send B0 00 00"}), keys({'4', '\r'}), {OFF},
                            selected_in_bank(5, "0", {"send B0 00 00"}),
                            // No other bank has Organ's program: the bank before, TR-808's, which
                            // sends no Bank Select; and none other has TR-808's: the bank after.
                            keys({ESCAPED, DOWN}), {OFF, "out: tone no 25 \n", "send C9 19", "send 99 45 64"},
                            keys({'m'}), {"out: tone no 25 marked\n"}, keys({ESCAPED, UP}), {"send 99 45 00"},
                            selected_in_bank(0, "0", {"send B0 00 00"}), keys({'q'}), {OFF},
                            {"out: marked: -b 8:2 -f 0\tPiano 2\nmarked: -f 25 -c 10\tTR-808\n"}, END}),
                    WALKED_BY_KEYS},
        // The notes of a chord go on in the order given and off in the same order.
        browse_case{"a_chord", browsing([](tone_settings& s) { s.notes = {67, 60, 64}; }),
                    {' ', ESCAPED, RIGHT, '.', 'q'},
                    joined({BROWSE_START, keys({' '}),
                            {"out: tone no 0 \n", "send C0 00", "send 90 43 64", "send 90 3C 64", "send 90 40 64"},
                            keys({ESCAPED, RIGHT}),
                            {"send 90 43 00", "send 90 3C 00", "send 90 40 00", "out: tone no 1 \n", "send C0 01",
                             "send 90 43 64", "send 90 3C 64", "send 90 40 64"},
                            keys({'.'}), {"send 90 43 00", "send 90 3C 00", "send 90 40 00"}, keys({'q'}), END})},
        browse_case{"a_chord_without_browsing", [] {
                        tone_settings s;
                        s.notes = {60, 64, 67};
                        return s;
                    }(),
                    {'a', 'b', 'q'},
                    joined({START, keys({'a'}),
                            {"out: tone no 0 \n", "send C0 00", "send 90 3C 64", "send 90 40 64", "send 90 43 64"},
                            keys({'b'}), {"send 90 3C 00", "send 90 40 00", "send 90 43 00"}, keys({'q'}), END})},

        // Stepping on its own: KEY_TIMED_OUT is the interval passing.
        browse_case{"every_interval_without_browsing", [] {
                        tone_settings s;
                        s.step_interval = std::chrono::seconds(10);
                        return s;
                    }(),
                    {KEY_TIMED_OUT, KEY_TIMED_OUT, KEY_TIMED_OUT, 'q', 'a', KEY_TIMED_OUT, 'q'},
                    joined({START, keys({KEY_TIMED_OUT}), selected(0), keys({KEY_TIMED_OUT}), {OFF},
                            keys({KEY_TIMED_OUT}), selected(1), keys({'q'}), {OFF}, keys({'a'}), selected(2),
                            keys({KEY_TIMED_OUT}), {OFF}, keys({'q'}), END})},
        browse_case{"every_interval_the_next_tone_while_browsing",
                    browsing([](tone_settings& s) {
                        s.step_interval = std::chrono::seconds(10);
                        s.first_program = 5;
                    }),
                    {KEY_TIMED_OUT, KEY_TIMED_OUT, '.', KEY_TIMED_OUT, ESCAPED, LEFT, KEY_TIMED_OUT, 'x', 'q'},
                    joined({BROWSE_START, keys({KEY_TIMED_OUT}), selected(5), keys({KEY_TIMED_OUT}), {OFF},
                            selected(6), keys({'.'}), {OFF}, keys({KEY_TIMED_OUT}), selected(7), keys({ESCAPED, LEFT}),
                            {OFF}, selected(6), keys({KEY_TIMED_OUT}), {OFF}, selected(7), keys({'x', 'q'}), {OFF},
                            END})}),
    [](const testing::TestParamInfo<browse_case>& run) { return std::string(run.param.name); });

// However the keys end, the marks come after the release and before the reset, and the run
// ends with the input's status.
TEST(browsing, marks_are_told_when_the_input_ends_or_a_signal_ends_it)
{
    for (const int input_status : {0, 1, 143}) {
        SCOPED_TRACE(input_status);
        fake_platform_begin({' ', 'm'});
        fake_platform().input_exit_status = input_status;
        const int status = run_tone_stepper(browsing());
        const auto& state = fake_platform_end();
        EXPECT_EQ(status, input_status);
        EXPECT_EQ(state.log, joined({BROWSE_START, keys({' '}), selected(0), keys({'m'}), {"out: tone no 0 marked\n"},
                                     keys({KEY_READ_FAILED}), {OFF, "out: marked: -f 0\tAcoustic Grand Piano\n"},
                                     END}));
    }
}

// A full disk or a reader gone: a line of the keys or of a mark that cannot be written ends the
// run, the note released, with nothing more sounded or told.
TEST(browsing, a_line_that_cannot_be_written_ends_the_run_with_status_1)
{
    for (const int failing : {'?', 'm'}) {
        SCOPED_TRACE(failing);
        fake_platform_begin({' ', 'm', failing, ' ', 'q'});
        fake_platform().output_full_from_key = 3;
        testing::internal::CaptureStderr();
        const int status = run_tone_stepper(browsing());
        const std::string errors = testing::internal::GetCapturedStderr();
        const auto& state = fake_platform_end();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(state.log, joined({BROWSE_START, keys({' '}), selected(0), keys({'m'}), {"out: tone no 0 marked\n"},
                                     keys({failing}), {OFF}, END}));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// Without --every a key is awaited for as long as it takes; while browsing, the terminal stays in
// single-key mode from one key to the next, and is given back before the run ends.
TEST(browsing, keys_are_awaited_without_a_deadline_unless_tones_step_on_their_own)
{
    for (const bool browse : {false, true}) {
        SCOPED_TRACE(browse);
        tone_settings settings;
        settings.browse_keys = browse;
        fake_platform_begin({' ', 'a', ESCAPED, RIGHT, 'q', 'q'});
        run_tone_stepper(settings);
        const auto& state = fake_platform_end();
        ASSERT_FALSE(state.reads.empty());
        for (const auto& read : state.reads) {
            EXPECT_FALSE(read.deadline.has_value()) << "key " << read.code;
            EXPECT_EQ(read.kept_raw, browse) << "key " << read.code;
        }
        EXPECT_FALSE(state.keys_kept_raw);
    }
}

using std::chrono::steady_clock;
using std::chrono::milliseconds;

// A bound for the deadlines below, which need not be met to the millisecond: how far the
// machine may fall behind between the event a deadline is counted from and the stepper's reading
// of the clock.
constexpr auto LATE = milliseconds(2500);
constexpr auto INTERVAL = milliseconds(10000);
constexpr auto PAUSE = milliseconds(30);

// When the calls whose log entry is one of these were made, in order.
std::vector<steady_clock::time_point> times_of(const fake_platform_state& state, const std::string& entry)
{
    std::vector<steady_clock::time_point> times;
    for (const auto& [call, at] : state.calls_at) {
        if (call == entry)
            times.push_back(at);
    }
    return times;
}

testing::AssertionResult counted_from(const std::optional<steady_clock::time_point>& deadline,
                                      steady_clock::time_point event, milliseconds after)
{
    if (!deadline)
        return testing::AssertionFailure() << "no deadline";
    const auto offset = std::chrono::duration_cast<milliseconds>(*deadline - event);
    if (offset < after || offset > after + LATE)
        return testing::AssertionFailure() << "the deadline is " << offset.count() << " ms after the event, not "
                                           << after.count() << " ms";
    return testing::AssertionSuccess();
}

// Without browsing: a tone starts at a key or one interval after the tone before it was due, or
// one interval after a key released it; it is released half-way through its interval. A tone the
// time starts counts from when it was due, to the clock's tick, however late the stepper came to
// it (here the scripted time-outs come before their deadlines, which the stepper never waits for).
TEST(stepping_on_its_own, a_tone_starts_an_interval_after_the_last_started_or_was_released_by_a_key)
{
    tone_settings settings;
    settings.step_interval = INTERVAL;
    fake_platform_begin({KEY_TIMED_OUT, KEY_TIMED_OUT, KEY_TIMED_OUT, 'b', 'c', 'q'});
    fake_platform().pause_before_each_key = PAUSE;
    run_tone_stepper(settings);
    const auto& state = fake_platform_end();
    // Timed out, timed out, timed out, 'b', 'c', 'q', the end: three tones.
    ASSERT_EQ(state.reads.size(), 7u);
    const auto& reads = state.reads;
    const auto ons = times_of(state, ON);
    ASSERT_EQ(ons.size(), 3u);

    EXPECT_TRUE(counted_from(reads[0].deadline, times_of(state, "open").at(0), INTERVAL)) << "the first tone";
    for (std::size_t read = 0; read < 4; ++read)
        ASSERT_TRUE(reads[read].deadline) << read;
    EXPECT_EQ(*reads[1].deadline - *reads[0].deadline, INTERVAL / 2) << "the first release";
    // Released on time: the next tone one interval after the last was due.
    EXPECT_EQ(*reads[2].deadline - *reads[1].deadline, INTERVAL / 2);
    EXPECT_EQ(*reads[3].deadline - *reads[2].deadline, INTERVAL / 2) << "the second release";
    // Released by a key ('b'): the next one interval after that key, unless a key ('c') starts it.
    EXPECT_TRUE(counted_from(reads[4].deadline, reads[3].returned_at, INTERVAL)) << "after 'b'";
    EXPECT_TRUE(counted_from(reads[5].deadline, ons[2], INTERVAL / 2)) << "the third release";
    EXPECT_TRUE(counted_from(reads[6].deadline, reads[5].returned_at, INTERVAL)) << "after 'q'";
}

// Browsing: each interval the next tone, due an interval after the one the time started before
// it; the interval counted again from each key and from each tone a key selected.
TEST(stepping_on_its_own, while_browsing_the_interval_starts_again_at_each_key_and_each_tone)
{
    tone_settings settings = browsing();
    settings.step_interval = INTERVAL;
    fake_platform_begin({KEY_TIMED_OUT, 'x', KEY_TIMED_OUT, '.', ESCAPED, RIGHT, '?', '\r', 'q'});
    fake_platform().pause_before_each_key = PAUSE;
    run_tone_stepper(settings);
    const auto& state = fake_platform_end();
    const auto& reads = state.reads;
    ASSERT_EQ(reads.size(), 9u);

    // What each read's interval is counted from: the later of the key before it (but a time-out)
    // and the last tone sent before it.
    const auto ons = times_of(state, ON);
    EXPECT_EQ(ons.size(), 4u);
    EXPECT_TRUE(counted_from(reads[0].deadline, times_of(state, "open").at(0), INTERVAL)) << "the first read";
    for (std::size_t i = 1; i < reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i) + " after key " + std::to_string(reads[i - 1].code));
        if (reads[i - 1].code == KEY_TIMED_OUT) {
            ASSERT_TRUE(reads[i - 1].deadline && reads[i].deadline);
            EXPECT_EQ(*reads[i].deadline - *reads[i - 1].deadline, INTERVAL);
            continue;
        }
        auto from = reads[i - 1].returned_at;
        for (const auto on : ons) {
            if (on < reads[i].called_at && on > from)
                from = on;
        }
        EXPECT_TRUE(counted_from(reads[i].deadline, from, INTERVAL));
    }
}

// Held up for longer than an interval (the program stopped), the time does not make up for the
// tones it missed with one on top of the other: the next is due an interval from when the stepper
// came to the one it was late for. Here each scripted time-out comes three intervals late.
TEST(stepping_on_its_own, after_a_hold_up_of_more_than_an_interval_the_steps_go_on_from_then)
{
    constexpr auto SHORT_INTERVAL = milliseconds(10);
    for (const bool browse : {false, true}) {
        SCOPED_TRACE(browse);
        tone_settings settings = browse ? browsing() : tone_settings{};
        settings.step_interval = SHORT_INTERVAL;
        fake_platform_begin({KEY_TIMED_OUT, KEY_TIMED_OUT, KEY_TIMED_OUT, KEY_TIMED_OUT, 'q', 'q'});
        fake_platform().pause_before_each_key = 3 * SHORT_INTERVAL;
        run_tone_stepper(settings);
        const auto& state = fake_platform_end();
        const auto& reads = state.reads;
        ASSERT_GE(reads.size(), 5u);
        // Browsing, each read waits for the next step; without, each step's read is followed by
        // the wait for its release.
        for (std::size_t i = 1; i < 5; i += browse ? 1 : 2) {
            ASSERT_TRUE(reads[i].deadline) << i;
            EXPECT_GE(*reads[i].deadline, reads[i - 1].returned_at + (browse ? SHORT_INTERVAL : SHORT_INTERVAL / 2))
                << "read " << i << " is counted from when the late step came, not from when it was due";
        }
    }
}

}  // namespace

// A MIDI keyboard played through (--thru): the stepper tells the platform which channel sounds.
namespace {

const std::string THRU_STOP = "thru stop";

tone_settings played_through(tone_settings settings, const std::string& input = "")
{
    settings.thru = input;
    return settings;
}

std::string thru_on(int channel)
{
    return "thru sound on " + std::to_string(channel);
}

// The keyboard follows the tone to its channel once the tone's program is there, before the test
// note; a tone on the channel the keyboard plays on already changes nothing.
TEST(playing_through, the_keyboard_follows_each_tone_of_a_walk_to_the_channel_it_sounds_on)
{
    const tone_list piano_kit_organ = {tone(-1, -1, 0, "Piano"), tone(-1, -1, 25, "TR-808", PERCUSSION_CHANNEL),
                                       tone(-1, -1, 19, "Church Organ"), tone(-1, -1, 32, "Jazz", PERCUSSION_CHANNEL)};
    fake_platform_begin({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'q'});
    fake_platform().device_tones = piano_kit_organ;
    const int status = run_tone_stepper(played_through(walk_settings(false), "2"));
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 0);
    const log_entries kit_selected = {"send C9 19", thru_on(9)};
    const log_entries organ_selected = {"send C0 13", thru_on(0)};
    EXPECT_EQ(state.log, joined({{"open", thru_on(0), "thru start 2", PROMPT},
                                 walked_turn("0 ", {"send C0 00"}, "0", 'a', 'b'),
                                 walked_turn("25 ", kit_selected, "9", 'c', 'd'),
                                 walked_turn("19 ", organ_selected, "0", 'e', 'f'),
                                 walked_turn("32 ", {"send C9 20", thru_on(9)}, "9", 'g', 'h'),
                                 {key('q'), THRU_STOP},
                                 END}));
}

// Whatever ends the run, the keyboard's held notes are released before the reset, once.
TEST(playing_through, is_stopped_before_the_reset_at_every_end)
{
    struct ending {
        const char* name;
        std::deque<int> keys;
        int input_exit_status = 0;  // 143: a request to terminate (SIGTERM) ended the input
        bool browse = false;
        int output_full_from_key = 0;
    };
    const ending endings[] = {
        {"q", {'a', 'b', 'q'}},
        {"end of input while a tone sounds", {'a'}},
        {"a request to terminate while a tone sounds", {'a'}, 143},
        {"a line that cannot be written", {'a', 'b', 'c'}, 0, false, 3},
        {"q while browsing", {' ', 'q'}, 0, true},
        {"end of input while browsing", {' '}, 0, true},
        {"a request to terminate while browsing", {' '}, 143, true},
    };
    for (const ending& end : endings) {
        SCOPED_TRACE(end.name);
        fake_platform_begin(end.keys);
        fake_platform().input_exit_status = end.input_exit_status;
        fake_platform().output_full_from_key = end.output_full_from_key;
        testing::internal::CaptureStderr();
        run_tone_stepper(played_through(end.browse ? browsing() : tone_settings{}));
        testing::internal::GetCapturedStderr();
        const auto& log = fake_platform_end().log;
        ASSERT_EQ(std::count(log.begin(), log.end(), THRU_STOP), 1);
        const auto stop = std::find(log.begin(), log.end(), THRU_STOP);
        const auto last_key = std::find_if(log.rbegin(), log.rend(), [](const std::string& entry) {
            return entry.starts_with("key ");
        });
        EXPECT_GT(stop - log.begin(), log.rend() - last_key - 1) << "stopped after the last key";
        EXPECT_EQ(log_entries(log.end() - 2, log.end()), END);
        EXPECT_LT(stop, log.end() - 2);
    }
}

// Browsing, a Program Change from the keyboard selects its program as its digits and Enter would:
// the tone sounding released, the new one's line, program and note.
TEST(playing_through, with_keys_a_program_the_keyboard_asks_for_is_selected)
{
    fake_platform_begin({' ', KEY_PROGRAM_ASKED, KEY_PROGRAM_ASKED, 'q'});
    fake_platform().programs_asked = {42};
    const int status = run_tone_stepper(played_through(browsing()));
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.log, joined({{"open", thru_on(0), "thru start  waking keys", BROWSE_START.back()},
                                 {key(' ')},
                                 selected(0),
                                 {key(KEY_PROGRAM_ASKED), "thru program asked", OFF},
                                 selected(42),
                                 // A wake whose program was taken already selects nothing.
                                 {key(KEY_PROGRAM_ASKED), "thru program asked"},
                                 {key('q'), THRU_STOP, OFF},
                                 END}));
}

// Without keys to browse with, the platform is not asked to wake the keys for a program, and a
// wait that is woken all the same goes on waiting: a Program Change is no key that steps.
TEST(playing_through, without_keys_a_program_asked_for_is_no_key)
{
    fake_platform_begin({KEY_PROGRAM_ASKED, 'a', KEY_PROGRAM_ASKED, 'b', 'q'});
    fake_platform().programs_asked = {42};
    const int status = run_tone_stepper(played_through(tone_settings{}, "Keystation"));
    const auto& state = fake_platform_end();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.log, joined({{"open", thru_on(0), "thru start Keystation", PROMPT, key(KEY_PROGRAM_ASKED)},
                                 {key('a'), "out: tone no 0 \n", "send C0 00", "send 90 45 64",
                                  key(KEY_PROGRAM_ASKED), key('b'), "send 90 45 00"},
                                 {key('q'), THRU_STOP},
                                 END}));
}

// With no device the run goes on in silence, and the keyboard has nothing to be played through to;
// asked to terminate before the prompt, the run plays nothing at all.
TEST(playing_through, is_not_started_without_a_device)
{
    fake_platform_begin({'q'});
    fake_platform().device_present = false;
    run_tone_stepper(played_through(tone_settings{}));
    const auto& log = fake_platform_end().log;
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& entry) { return entry.starts_with("thru"); }),
              0);
}

}  // namespace
