// Reading the command line: note names, banks and numbers, and which command lines are
// refused, with the exit status and the one line that says why.

#include "command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace {

struct note_case {
    const char* text;
    std::optional<int> note;
};

class notes : public testing::TestWithParam<note_case> {};

TEST_P(notes, are_numbers_or_names_with_A4_at_69)
{
    EXPECT_EQ(parse_note(GetParam().text), GetParam().note) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    numbers_and_names, notes,
    testing::Values(note_case{"69", 69}, note_case{"0", 0}, note_case{"127", 127}, note_case{"A4", 69},
                    note_case{"C4", 60}, note_case{"c4", 60}, note_case{"C#3", 49}, note_case{"Bb2", 46},
                    note_case{"bb2", 46}, note_case{"B#3", 60}, note_case{"Cb4", 59}, note_case{"C-1", 0},
                    note_case{"C#-1", 1}, note_case{"G9", 127}, note_case{"A0", 21},
                    // Outside 0 to 127, or no note at all.
                    note_case{"Cb-1", std::nullopt}, note_case{"G#9", std::nullopt}, note_case{"A9", std::nullopt},
                    note_case{"128", std::nullopt}, note_case{"-1", std::nullopt}, note_case{"H4", std::nullopt},
                    note_case{"A", std::nullopt}, note_case{"A#", std::nullopt}, note_case{"A10", std::nullopt},
                    note_case{"A-2", std::nullopt}, note_case{"A4 ", std::nullopt}, note_case{" 60", std::nullopt},
                    note_case{"A##4", std::nullopt}, note_case{"+60", std::nullopt}, note_case{"", std::nullopt},
                    note_case{"0x45", std::nullopt}, note_case{"99999999999", std::nullopt}));

TEST(banks, are_an_msb_or_msb_colon_lsb_each_below_128)
{
    const auto bank = [](const char* text) {
        const auto parsed = parse_bank(text);
        return parsed ? std::to_string(parsed->msb) + "/" + std::to_string(parsed->lsb) : std::string("none");
    };
    EXPECT_EQ(bank("0"), "0/-1");
    EXPECT_EQ(bank("127"), "127/-1");
    EXPECT_EQ(bank("121:3"), "121/3");
    EXPECT_EQ(bank("0:0"), "0/0");
    for (const char* refused : {"128", "1:128", "1:", ":1", "1:2:3", "", "a", "-1", "1;2", "1: 2"})
        EXPECT_EQ(bank(refused), "none") << refused;
}

// The command line as tonestep's main reads it, with what it wrote on each stream.
struct parsed {
    command_line result;
    std::string out;
    std::string err;
};

parsed parse(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "tonestep");
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed p{parse_command_line(static_cast<int>(arguments.size()), argv.data()), "", ""};
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

TEST(command_line, given_nothing_asks_for_a_run_as_it_has_always_been)
{
    const parsed p = parse({});
    EXPECT_FALSE(p.result.exit_status.has_value());
    EXPECT_FALSE(p.result.list);
    EXPECT_EQ(p.result.device.device, "");
    EXPECT_EQ(p.result.device.soundfont, "");
    const tone_settings& s = p.result.settings;
    EXPECT_EQ(std::vector<int>({s.channel, s.channel_chosen, s.bank_msb, s.bank_lsb, s.notes.at(0), s.velocity,
                                s.first_program, s.names, s.device_named}),
              std::vector<int>({0, 0, -1, -1, 69, 100, 0, 0, 0}));
    EXPECT_EQ(p.out + p.err, "");
}

// A device asked for by --device or --soundfont is the one to be heard or none.
TEST(command_line, device_or_soundfont_names_the_device)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"-d", "0"}, {"--soundfont=a.sf2"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_TRUE(parse(arguments).result.settings.device_named);
    }
    EXPECT_FALSE(parse({"-c", "10", "-N"}).result.settings.device_named);
}

TEST(command_line, short_long_and_joined_forms_all_set_the_same_settings)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-c", "10", "-b", "8:1", "-n", "C#3", "-v", "1", "-f", "127", "-N", "-d", "synth", "-s", "a.sf2"},
             {"--channel", "10", "--bank", "8:1", "--note", "C#3", "--velocity", "1", "--first", "127", "--names",
              "--device", "synth", "--soundfont", "a.sf2"},
             {"--channel=10", "--bank=8:1", "--note=C#3", "--velocity=1", "--first=127", "--names", "--device=synth",
              "--soundfont=a.sf2"},
             {"-c10", "-b8:1", "-nC#3", "-v1", "-f127", "-Nd", "synth", "-sa.sf2"},
             {"-c", "3", "--channel=10", "-b8:1", "-nC#3", "-v1", "-f127", "-N", "-dsynth", "-sa.sf2", "--"},
             // Any beginning of a long option that is no other's.
             {"--chan=10", "--ba", "8:1", "--no", "C#3", "--vel=1", "--fi", "127", "--na", "--dev", "synth", "--so",
              "a.sf2"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const parsed p = parse(arguments);
        ASSERT_FALSE(p.result.exit_status.has_value()) << p.err;
        const tone_settings& s = p.result.settings;
        EXPECT_EQ(std::vector<int>({s.channel, s.channel_chosen, s.bank_msb, s.bank_lsb, s.notes.at(0), s.velocity,
                                    s.first_program, s.names}),
                  std::vector<int>({9, 1, 8, 1, 49, 1, 127, 1}));
        EXPECT_EQ(p.result.device.device, "synth");
        EXPECT_EQ(p.result.device.soundfont, "a.sf2");
    }
}

TEST(command_line, help_and_version_go_to_standard_output_and_end_with_status_0)
{
    for (const char* option : {"-h", "--help"}) {
        const parsed p = parse({option, "--channel", "99"});
        EXPECT_EQ(p.result.exit_status, 0);
        EXPECT_EQ(p.out.rfind("Usage: tonestep [OPTION]...\n", 0), 0u) << p.out;
        EXPECT_EQ(p.err, "");
    }
    for (const char* option : {"-V", "--version"}) {
        const parsed p = parse({option});
        EXPECT_EQ(p.result.exit_status, 0);
        EXPECT_EQ(p.out, "tonestep " TONESTEP_VERSION "\n");
        EXPECT_EQ(p.err, "");
    }
}

struct refused_case {
    std::vector<std::string> arguments;
    const char* problem;
};

class refused : public testing::TestWithParam<refused_case> {};

TEST_P(refused, with_status_2_and_one_line_naming_the_problem)
{
    const parsed p = parse(GetParam().arguments);
    EXPECT_EQ(p.result.exit_status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, std::string("tonestep: ") + GetParam().problem + ". Try 'tonestep --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(
    bad_command_lines, refused,
    testing::Values(
        refused_case{{"--frobnicate"}, "unknown option '--frobnicate'"},
        refused_case{{"--frob=1"}, "unknown option '--frob=1'"},
        refused_case{{"-l", "-y"}, "unknown option '-y'"},
        // A letter in a group that is no option is named alone, in its group.
        refused_case{{"-lxst"}, "unknown option '-x' in '-lxst'"},
        refused_case{{"-l=1"}, "unknown option '-=' in '-l=1'"},
        refused_case{{"-\xc3\xa9"}, "unknown option '-\xc3\xa9'"},
        refused_case{{"stray"}, "unexpected argument 'stray'"},
        refused_case{{"--", "-c"}, "unexpected argument '-c'"},
        refused_case{{"--note"}, "option '--note' needs a value"},
        refused_case{{"-c"}, "option '-c' needs a value"},
        refused_case{{"-Nd"}, "option '-d' needs a value"},
        refused_case{{"--chan"}, "option '--channel' needs a value"},
        // A flag takes no value, not even an empty one.
        refused_case{{"--list=0"}, "option '--list' takes no value"},
        refused_case{{"--help=no"}, "option '--help' takes no value"},
        refused_case{{"--version=false"}, "option '--version' takes no value"},
        refused_case{{"--names="}, "option '--names' takes no value"},
        refused_case{{"--li=garbage"}, "option '--list' takes no value"},
        refused_case{{"--ve"}, "option '--ve' is ambiguous: --velocity or --version"},
        refused_case{{"--n=60"}, "option '--n' is ambiguous: --note or --names"},
        refused_case{{"-c", "0"}, "--channel '0': give a channel from 1 to 16"},
        refused_case{{"-c", "17"}, "--channel '17': give a channel from 1 to 16"},
        refused_case{{"-c", "ten"}, "--channel 'ten': give a channel from 1 to 16"},
        // An empty value after '=' is the value, and the next word is not.
        refused_case{{"--channel=", "3"}, "--channel '': give a channel from 1 to 16"},
        refused_case{{"-b", "128"}, "--bank '128': give MSB or MSB:LSB, each from 0 to 127"},
        refused_case{{"-n", "H2"},
                     "--note 'H2': give a note from 0 to 127, or a name from C-1 to G9 such as A4, C#3 or Bb2"},
        refused_case{{"-v", "0"}, "--velocity '0': give a velocity from 1 to 127 (0 would release the note)"},
        refused_case{{"-f", "128"}, "--first '128': give a program from 0 to 127"},
        refused_case{{"--device=", "-l"},
                     "--device '': give a number from 'tonestep --list' or a part of a device's name"},
        refused_case{{"-s", ""}, "--soundfont '': give an SF2 or SF3 file"},
        // The first fault on the command line is the one told.
        refused_case{{"-c", "0", "--frobnicate"}, "--channel '0': give a channel from 1 to 16"},
        refused_case{{"--frobnicate", "-c", "0"}, "unknown option '--frobnicate'"}),
    [](const testing::TestParamInfo<refused_case>& tried) { return "case_" + std::to_string(tried.index); });

// -b -:LSB sends the LSB alone; "-" alone would send nothing, and is no bank.
TEST(banks, may_be_an_lsb_alone_after_a_dash)
{
    const auto bank = [](const char* text) {
        const auto parsed = parse_bank(text);
        return parsed ? std::to_string(parsed->msb) + "/" + std::to_string(parsed->lsb) : std::string("none");
    };
    EXPECT_EQ(bank("-:3"), "-1/3");
    EXPECT_EQ(bank("-:0"), "-1/0");
    EXPECT_EQ(bank("-:127"), "-1/127");
    for (const char* refused : {"-", "-:", "-:-", "-:128", "3:-", "--:3", "-1:3", "- :3", "-:3:4"})
        EXPECT_EQ(bank(refused), "none") << refused;

    const parsed p = parse({"-b", "-:3"});
    ASSERT_FALSE(p.result.exit_status.has_value()) << p.err;
    EXPECT_EQ(p.result.settings.bank_msb, -1);
    EXPECT_EQ(p.result.settings.bank_lsb, 3);
}

struct interval_case {
    const char* text;
    std::optional<int> milliseconds;
};

void PrintTo(const interval_case& c, std::ostream* out)
{
    *out << "'" << c.text << "'";
}

class step_intervals : public testing::TestWithParam<interval_case> {};

TEST_P(step_intervals, are_seconds_from_a_fifth_to_a_minute_with_decimals_or_without)
{
    const auto interval = parse_step_interval(GetParam().text);
    EXPECT_EQ(interval ? std::optional<int>(static_cast<int>(interval->count())) : std::nullopt,
              GetParam().milliseconds)
        << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    seconds, step_intervals,
    testing::Values(interval_case{"0.2", 200}, interval_case{"60", 60000}, interval_case{".5", 500},
                    interval_case{"1.25", 1250}, interval_case{"2", 2000}, interval_case{"1.", 1000},
                    interval_case{"0060.000", 60000}, interval_case{"0.2004", 200}, interval_case{"0.2006", 201},
                    interval_case{"59.9999", 60000}, interval_case{"1.0000000000000000000000001", 1000},
                    // Outside the range, or no plain decimal number of seconds.
                    interval_case{"0.1", std::nullopt}, interval_case{"0.1999", std::nullopt},
                    interval_case{"60.001", std::nullopt}, interval_case{"0", std::nullopt},
                    interval_case{"1e1", std::nullopt}, interval_case{"-1", std::nullopt},
                    interval_case{"+1", std::nullopt}, interval_case{"", std::nullopt},
                    interval_case{".", std::nullopt}, interval_case{"1,5", std::nullopt},
                    interval_case{"  2", std::nullopt}, interval_case{"2 ", std::nullopt},
                    interval_case{"1.2.3", std::nullopt}, interval_case{"0x10", std::nullopt},
                    interval_case{"inf", std::nullopt}, interval_case{"nan", std::nullopt},
                    interval_case{"99999999999999999999", std::nullopt}),
    [](const testing::TestParamInfo<interval_case>& tried) { return "case_" + std::to_string(tried.index); });

struct notes_case {
    const char* text;
    std::vector<int> notes;  // empty when refused
    const char* problem;     // when refused
};

void PrintTo(const notes_case& c, std::ostream* out)
{
    *out << "'" << c.text << "'";
}

class note_lists : public testing::TestWithParam<notes_case> {};

TEST_P(note_lists, are_up_to_8_different_notes_separated_by_commas)
{
    const auto parsed = parse_notes(GetParam().text);
    if (GetParam().notes.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << GetParam().text;
        EXPECT_EQ(std::get<std::string>(parsed), GetParam().problem);
    } else {
        ASSERT_TRUE(std::holds_alternative<std::vector<int>>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<std::vector<int>>(parsed), GetParam().notes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    chords, note_lists,
    testing::Values(
        notes_case{"C4,E4,G4", {60, 64, 67}, ""}, notes_case{"127,0", {127, 0}, ""},
        notes_case{"60", {60}, ""}, notes_case{"Bb2,c#3,69", {46, 49, 69}, ""},
        notes_case{"60,61,62,63,64,65,66,67", {60, 61, 62, 63, 64, 65, 66, 67}, ""},
        notes_case{"60,61,62,63,64,65,66,67,68", {}, "give at most 8 notes"},
        notes_case{"60,60", {}, "'60' and '60' are the same note; give each once"},
        notes_case{"C4,60", {}, "'C4' and '60' are the same note; give each once"},
        notes_case{"60,E4,B#3", {}, "'60' and 'B#3' are the same note; give each once"},
        notes_case{"C#4,Db4", {}, "'C#4' and 'Db4' are the same note; give each once"},
        notes_case{"C4,H2", {}, "'H2' is no note; give a note from 0 to 127, or a name from C-1 to G9 such as A4, C#3 "
                                "or Bb2"},
        notes_case{"C4,128", {}, "'128' is no note; give a note from 0 to 127, or a name from C-1 to G9 such as A4, "
                                 "C#3 or Bb2"},
        notes_case{"C4, E4", {}, "' E4' is no note; give a note from 0 to 127, or a name from C-1 to G9 such as A4, "
                                 "C#3 or Bb2"},
        notes_case{"C4,,E4", {}, "give the notes separated by single commas"},
        notes_case{"C4,", {}, "give the notes separated by single commas"},
        notes_case{",C4", {}, "give the notes separated by single commas"},
        notes_case{",", {}, "give the notes separated by single commas"}),
    [](const testing::TestParamInfo<notes_case>& tried) { return "case_" + std::to_string(tried.index); });

TEST(command_line, keys_every_and_a_chord_set_their_settings_in_each_form)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-k", "-t", "0.5", "-n", "C4,E4,G4"},
             {"--keys", "--every", ".5", "--note", "60,E4,67"},
             {"--k", "--every=0.500", "--note=C4,64,G4"},
             {"-kt.5", "-nC4,E4,G4"},
             {"-t", "9", "-k", "--ev", "0.5", "-n", "61", "-n", "C4,E4,G4"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const parsed p = parse(arguments);
        ASSERT_FALSE(p.result.exit_status.has_value()) << p.err;
        const tone_settings& s = p.result.settings;
        EXPECT_TRUE(s.browse_keys);
        EXPECT_EQ(s.step_interval, std::chrono::milliseconds(500));
        EXPECT_EQ(s.notes, (std::vector<int>{60, 64, 67}));
    }
    const tone_settings without = parse({"-n", "60", "-N"}).result.settings;
    EXPECT_FALSE(without.browse_keys);
    EXPECT_FALSE(without.step_interval.has_value());
    EXPECT_EQ(without.notes, std::vector<int>{60});
}

// --thru's input is optional and joined to it (-TINPUT, --thru=INPUT); the last --thru counts, and
// -T groups with the flags before it.
TEST(command_line, thru_takes_its_input_joined_to_it_or_none)
{
    struct thru_case {
        std::vector<std::string> arguments;
        std::optional<std::string> thru;
        bool list_inputs = false;
    };
    for (const auto& [arguments, thru, list_inputs] : std::vector<thru_case>{
             {{"-T"}, ""},
             {{"--thru"}, ""},
             {{"--th"}, ""},
             {{"--thru=20:0"}, "20:0"},
             {{"-TKeystation"}, "Keystation"},
             {{"-T2"}, "2"},
             {{"-kT"}, ""},
             {{"-T", "-k"}, ""},
             {{"--thru=a", "-T"}, ""},
             {{"-T", "--thru=system:midi_capture_1"}, "system:midi_capture_1"},
             {{"--inputs"}, std::nullopt, true},
             {{"--inputs", "--thru=key"}, "key", true},
             {{"-k", "-N"}, std::nullopt}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const parsed p = parse(arguments);
        ASSERT_FALSE(p.result.exit_status.has_value()) << p.err;
        EXPECT_EQ(p.result.settings.thru, thru);
        EXPECT_EQ(p.result.list_inputs, list_inputs);
    }
}

// The options that choose what plays, as the user gave them: the last of each, in one order.
TEST(command_line, chosen_options_are_the_last_device_soundfont_instrument_and_mode_as_given)
{
    using words = std::vector<std::string>;
    const std::vector<std::pair<words, words>> cases = {
        {{}, {}},
        {{"-c", "10", "-b", "8:3", "-n", "C4,E4", "-v", "1", "-f", "3", "-N", "-a", "-k", "-t", "2"}, {}},
        {{"-d", "1"}, {"-d", "1"}},
        {{"-m", "GS", "-i", "sc-88pro", "-s", "a b.sf2", "-d", "synth"},
         {"-d", "synth", "-s", "a b.sf2", "-i", "sc-88pro", "-m", "GS"}},
        {{"--mode=xg", "--instrument=gmgsxg.ins:Roland GS", "--soundfont", "x.sf2", "--device=FLUID Synth:0"},
         {"-d", "FLUID Synth:0", "-s", "x.sf2", "-i", "gmgsxg.ins:Roland GS", "-m", "xg"}},
        {{"-d", "1", "-m", "gm", "--dev", "128:0", "-mgm2", "-Nd2"}, {"-d", "2", "-m", "gm2"}},
    };
    for (const auto& [arguments, chosen] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const parsed p = parse(arguments);
        ASSERT_FALSE(p.result.exit_status.has_value()) << p.err;
        EXPECT_EQ(p.result.settings.chosen_options, chosen);
    }
}

// A device given by its number is told in the marks by what the platform found to stay with it;
// one given by the user's own words keeps them, and a number that nothing else names stays.
TEST(command_line, a_marks_device_given_by_its_number_is_named_by_what_stays)
{
    using words = std::vector<std::string>;
    const std::vector<std::tuple<words, std::string, words>> cases = {
        {{"-d", "2", "-i", "sc-88pro"}, "Piano Module:input", {"-d", "Piano Module:input", "-i", "sc-88pro"}},
        {{"-d", "piano"}, "Piano Module:input", {"-d", "piano"}},
        {{"-d", "128:0"}, "FLUID Synth (4242):Synth input port (4242:0)", {"-d", "128:0"}},
        {{"-d", "1"}, "", {"-d", "1"}},
        {{"-s", "1", "-m", "gs"}, "built-in synthesizer", {"-s", "1", "-m", "gs"}},
    };
    for (const auto& [arguments, lasting, told] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        parsed p = parse(arguments);
        ASSERT_FALSE(p.result.exit_status.has_value()) << p.err;
        name_marked_device_by_what_stays(p.result.settings, lasting);
        EXPECT_EQ(p.result.settings.chosen_options, told);
    }
}

INSTANTIATE_TEST_SUITE_P(
    bad_keys_intervals_and_chords, refused,
    testing::Values(
        refused_case{{"--keys=1"}, "option '--keys' takes no value"},
        refused_case{{"-t"}, "option '-t' needs a value"},
        refused_case{{"--every"}, "option '--every' needs a value"},
        refused_case{{"-t", "0.1"}, "--every '0.1': give the seconds from 0.2 to 60, such as 2 or 1.5"},
        refused_case{{"--every=1e1"}, "--every '1e1': give the seconds from 0.2 to 60, such as 2 or 1.5"},
        refused_case{{"-t", "-1"}, "--every '-1': give the seconds from 0.2 to 60, such as 2 or 1.5"},
        refused_case{{"--every="}, "--every '': give the seconds from 0.2 to 60, such as 2 or 1.5"},
        refused_case{{"-n", "C4,60"}, "--note 'C4,60': 'C4' and '60' are the same note; give each once"},
        refused_case{{"-n", "C4,,E4"}, "--note 'C4,,E4': give the notes separated by single commas"},
        refused_case{{"-n", ","}, "--note ',': give the notes separated by single commas"},
        refused_case{{"-n", "1,2,3,4,5,6,7,8,9"}, "--note '1,2,3,4,5,6,7,8,9': give at most 8 notes"},
        refused_case{{"-n", "C4,H2"},
                     "--note 'C4,H2': 'H2' is no note; give a note from 0 to 127, or a name from C-1 to G9 such as A4, "
                     "C#3 or Bb2"},
        refused_case{{"-b", "-"}, "--bank '-': give MSB or MSB:LSB, each from 0 to 127"}),
    [](const testing::TestParamInfo<refused_case>& tried) { return "case_" + std::to_string(tried.index); });

}  // namespace
