// Reading the command line: note names, banks and numbers, and which command lines are
// refused, with the exit status and the one line that says why.

#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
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
    EXPECT_EQ(std::vector<int>({s.channel, s.bank_msb, s.bank_lsb, s.notes.at(0), s.velocity, s.first_program, s.names,
                                s.device_named}),
              std::vector<int>({0, -1, -1, 69, 100, 0, 0, 0}));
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
        EXPECT_EQ(std::vector<int>({s.channel, s.bank_msb, s.bank_lsb, s.notes.at(0), s.velocity, s.first_program, s.names}),
                  std::vector<int>({9, 8, 1, 49, 1, 127, 1}));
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

}  // namespace
