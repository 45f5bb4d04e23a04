#include "instrument/cakewalk_instruments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// gmgsxg.ins in miniature: a capital bank, a variation bank based on it, a bank for any other
// bank number, drum sets selected by MSB only, by LSB only and by Program Change only, and what
// the reader must pass over. Windows line ends; "\x92" is Windows-1252's right single quote.
constexpr const char* MINIATURE = "; a Cakewalk instrument definition file in miniature\r\n"
                                  "\r\n"
                                  ".Patch Names\r\n"
                                  "\r\n"
                                  "[Capital]\r\n"
                                  "0=Piano 1\r\n"
                                  "1=Piano 2\r\n"
                                  "4=E.Piano 1 \r\n"
                                  "\r\n"
                                  "[Variation 1]\r\n"
                                  "BasedOn=Capital\r\n"
                                  "1=Piano 2w\r\n"
                                  "3=Honky\x92s\r\n"
                                  "\r\n"
                                  "[Drumsets]\r\n"
                                  "0=Standard\r\n"
                                  "8=Room\r\n"
                                  "\r\n"
                                  ".Note Names\r\n"
                                  "[Standard Set]\r\n"
                                  "35=Kick\r\n"
                                  ".Controller Names\r\n"
                                  "[Controllers]\r\n"
                                  "7=Volume\r\n"
                                  "\r\n"
                                  ".Instrument Definitions\r\n"
                                  "\r\n"
                                  "[Mini GS]\r\n"
                                  "Control=Controllers\r\n"
                                  "Patch[0]=Capital\r\n"
                                  "Patch[128]=Variation 1\r\n"
                                  "Patch[*]=Capital\r\n"
                                  "Key[*,*]=Standard Set\r\n"
                                  "\r\n"
                                  "[Mini Drums]\r\n"
                                  "BankSelMethod=1\r\n"
                                  "Patch[16256]=Drumsets\r\n"
                                  "Drum[*,*]=1\r\n"
                                  "\r\n"
                                  "[Mini LSB Drums]\r\n"
                                  "BankSelMethod=2\r\n"
                                  "Patch[255]=Drumsets\r\n"
                                  "\r\n"
                                  "[Mini Fixed Drums]\r\n"
                                  "BankSelMethod=3\r\n"
                                  "Patch[1]=Drumsets\r\n"
                                  "Patch[*]=No Drums\r\n";

constexpr int DRUMS = PERCUSSION_CHANNEL;  // a drum kit, which sounds on the percussion channel
constexpr int RUN = -1;                    // any other tone: on the run's channel

using tone_fields = std::tuple<int, int, int, std::string, int>;

std::vector<tone_fields> fields_of(const tone_list& tones)
{
    std::vector<tone_fields> fields;
    for (const named_tone& tone : tones)
        fields.emplace_back(tone.bank_msb, tone.bank_lsb, tone.program, tone.name, tone.channel);
    return fields;
}

void expect_one_line(const std::string& problem)
{
    ASSERT_FALSE(problem.empty());
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_FALSE(problem.front() >= 'A' && problem.front() <= 'Z') << problem;
    EXPECT_NE(problem.back(), '.') << problem;
}

class cakewalk_file : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonestep-cakewalk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string write(const std::string& name, const std::string& text) const
    {
        const auto path = (directory / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path directory;
};

TEST_F(cakewalk_file, each_bank_gives_the_programs_its_list_names_with_the_bank_select_its_method_sends)
{
    const auto path = write("mini.ins", MINIATURE);
    const std::map<std::string, std::vector<tone_fields>> expected = {
        {"Mini GS",
         {{0, 0, 0, "Piano 1", RUN}, {0, 0, 1, "Piano 2", RUN}, {0, 0, 4, "E.Piano 1", RUN},
          {1, 0, 0, "Piano 1", RUN}, {1, 0, 1, "Piano 2w", RUN}, {1, 0, 3, "Honky\u2019s", RUN},
          {1, 0, 4, "E.Piano 1", RUN}, {-1, -1, 0, "Piano 1", RUN}, {-1, -1, 1, "Piano 2", RUN},
          {-1, -1, 4, "E.Piano 1", RUN}}},
        // Its Drum line makes its patches drum kits.
        {"Mini Drums", {{127, -1, 0, "Standard", DRUMS}, {127, -1, 8, "Room", DRUMS}}},
        {"Mini LSB Drums", {{-1, 127, 0, "Standard", RUN}, {-1, 127, 8, "Room", RUN}}},
        // A bank whose list the file lacks is one Cakewalk's own files use to name nothing.
        {"Mini Fixed Drums", {{-1, -1, 0, "Standard", RUN}, {-1, -1, 8, "Room", RUN}}},
    };
    for (const auto& [name, tones] : expected) {
        std::string problem;
        const auto read = read_cakewalk_instrument(path, name, problem);
        ASSERT_TRUE(read) << name << ": " << problem;
        EXPECT_EQ(read->maker, "");
        EXPECT_EQ(read->model, name);
        EXPECT_EQ(read->file, path);
        ASSERT_NE(read->channel_tones[0], nullptr);
        EXPECT_EQ(fields_of(*read->channel_tones[0]), tones) << name;
        for (const auto& channel : read->channel_tones)
            EXPECT_EQ(channel, read->channel_tones[0]) << name << ": every channel shares the one list";
    }
}

// A Drum line for the patch over one for its bank, over one for its program; of two for the same
// patch, the later. Patch[*]'s tones are in no bank: only Drum[*,...] is theirs.
TEST_F(cakewalk_file, drum_lines_make_their_patches_drum_kits_the_most_particular_line_first)
{
    const auto path = write("xg.ins", std::string(MINIATURE) + "\r\n"
                                                               "[Mini XG]\r\n"
                                                               "Patch[0]=Capital\r\n"
                                                               "Patch[16256]=Drumsets\r\n"
                                                               "Patch[*]=Capital\r\n"
                                                               "Drum[16256,*]=1\r\n"
                                                               "Drum[16256,8]=0\r\n"
                                                               "Drum[*,4]=1\r\n"
                                                               "Drum[ 0 , 1 ]=1\r\n"
                                                               "Drum[0,1]=0\r\n");
    std::string problem;
    const auto read = read_cakewalk_instrument(path, "Mini XG", problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(fields_of(*read->channel_tones[0]),
              (std::vector<tone_fields>{{0, 0, 0, "Piano 1", RUN}, {0, 0, 1, "Piano 2", RUN}, {0, 0, 4, "E.Piano 1", DRUMS},
                                        {127, 0, 0, "Standard", DRUMS}, {127, 0, 8, "Room", RUN},
                                        {-1, -1, 0, "Piano 1", RUN}, {-1, -1, 1, "Piano 2", RUN},
                                        {-1, -1, 4, "E.Piano 1", DRUMS}}));
}

TEST_F(cakewalk_file, the_entries_are_its_instruments_in_the_file_order)
{
    const auto path = write("mini.ins", MINIATURE);
    std::string problem;
    const auto entries = read_cakewalk_entries(path, problem);
    ASSERT_TRUE(entries) << problem;
    std::vector<std::string> models;
    for (const instrument_entry& entry : *entries) {
        EXPECT_EQ(entry.maker, "");
        EXPECT_EQ(entry.file, path);
        models.push_back(entry.model);
    }
    EXPECT_EQ(models, (std::vector<std::string>{"Mini GS", "Mini Drums", "Mini LSB Drums", "Mini Fixed Drums"}));
}

TEST_F(cakewalk_file, an_instrument_is_chosen_by_its_name_ignoring_case_or_as_the_only_one)
{
    const auto several = write("mini.ins", MINIATURE);
    const auto one = write("one.ins", ".Patch Names\n[L]\n5=Five\n.Instrument Definitions\n[Only]\nPatch[*]=L\n");
    struct choice {
        std::string path;
        std::string name;
        std::string model;    // empty: none
        std::string problem;  // when none
    };
    const std::vector<choice> choices = {
        {several, "Mini Drums", "Mini Drums", ""},
        {several, "mini drums", "Mini Drums", ""},
        {several, "MINI gs", "Mini GS", ""},
        {one, "", "Only", ""},
        {several, "",  "",
         "defines 4 instruments (Mini GS, Mini Drums, Mini LSB Drums, Mini Fixed Drums); name one after the file and "
         "a colon: mini.ins:NAME"},
        {several, "Mini", "",
         "defines no instrument called \"Mini\", only Mini GS, Mini Drums, Mini LSB Drums, Mini Fixed Drums"},
    };
    for (const choice& wanted : choices) {
        std::string problem;
        const auto read = read_cakewalk_instrument(wanted.path, wanted.name, problem);
        if (wanted.model.empty()) {
            EXPECT_FALSE(read) << wanted.name;
            EXPECT_EQ(problem, wanted.problem);
        } else {
            ASSERT_TRUE(read) << wanted.name << ": " << problem;
            EXPECT_EQ(read->model, wanted.model);
        }
    }
}

TEST_F(cakewalk_file, a_file_of_many_instruments_names_a_few_of_them_when_none_is_chosen)
{
    std::string text = ".Patch Names\n[L]\n0=Zero\n.Instrument Definitions\n";
    for (int at = 1; at <= 20; ++at)
        text += "[I" + std::to_string(at) + "]\nPatch[0]=L\n";
    std::string problem;
    EXPECT_FALSE(parse_cakewalk_instrument(text, "/x/many.ins", "", problem));
    EXPECT_EQ(problem, "defines 20 instruments (I1, I2, I3, I4, I5, I6, I7, I8 and 12 more); name one after the "
                       "file and a colon: many.ins:NAME");
}

TEST(cakewalk_text, names_in_windows_1252_become_utf8_and_utf8_stays_as_it_is)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Fl\xF6te", "Fl\u00F6te"},          // Latin-1 range
        {"\x80 Bells", "\u20AC Bells"},      // Windows-1252's own
        {"\x96 Pad \x9F", "\u2013 Pad \u0178"},
        {"Odd \x81", "Odd \uFFFD"},          // undefined in the code page
        {"Fl\xC3\xB6te", "Fl\u00F6te"},      // a file in UTF-8
    };
    const auto only_name = [](const std::string& text) {
        std::string problem;
        const auto read = parse_cakewalk_instrument(text, "x.ins", "", problem);
        EXPECT_TRUE(read) << problem;
        return read && read->channel_tones[0]->size() == 1 ? read->channel_tones[0]->front().name : problem;
    };
    for (const auto& [bytes, utf8] : names)
        EXPECT_EQ(only_name(".Patch Names\n[L]\n0=" + bytes + "\n.Instrument Definitions\n[I]\nPatch[0]=L\n"), utf8)
            << bytes;
    // A byte order mark says UTF-8, and is no part of the first line.
    EXPECT_EQ(only_name("\xEF\xBB\xBF.Patch Names\n[L]\n0=Fl\xC3\xB6te\n.Instrument Definitions\n[I]\nPatch[0]=L\n"),
              "Fl\u00F6te");
}

TEST(cakewalk_text, lists_based_one_on_another_inherit_to_the_deepest_allowed)
{
    // 32 lists, each based on the next; the last names program 0, each other program its depth.
    std::string text = ".Patch Names\n";
    for (int at = 0; at < 32; ++at) {
        text += "[L" + std::to_string(at) + "]\n";
        if (at < 31)
            text += "BasedOn=L" + std::to_string(at + 1) + "\n" + std::to_string(at + 1) + "=N" +
                    std::to_string(at) + "\n";
        else
            text += "0=Root\n1=Overridden\n";
    }
    text += ".Instrument Definitions\n[I]\nPatch[0]=L0\nPatch[1]=L30\n";
    std::string problem;
    const auto read = parse_cakewalk_instrument(text, "x.ins", "", problem);
    ASSERT_TRUE(read) << problem;
    const tone_list& tones = *read->channel_tones[0];
    ASSERT_EQ(tones.size(), 32U + 3U);
    EXPECT_EQ(tones[0].name, "Root");
    EXPECT_EQ(tones[1].name, "N0");
    EXPECT_EQ(tones[31].name, "N30");
    EXPECT_EQ(tones[32].name, "Root");
    EXPECT_EQ(tones[33].name, "Overridden");
    EXPECT_EQ(tones[34].name, "N30");
}

std::string one_list_instrument(const std::string& list_lines, const std::string& instrument_lines)
{
    return ".Patch Names\n[L]\n" + list_lines + ".Instrument Definitions\n[I]\n" + instrument_lines;
}

std::string many_lines(int count, const std::function<std::string(int)>& line)
{
    std::string text;
    for (int at = 0; at < count; ++at)
        text += line(at);
    return text;
}

TEST(cakewalk_text, a_malformed_or_hostile_file_is_refused_in_one_line)
{
    const std::string every_program = many_lines(128, [](int at) { return std::to_string(at) + "=P\n"; });
    struct hostile {
        std::string what;
        std::string text;
        std::string problem;
    };
    const std::vector<hostile> files = {
        {"program 128", one_list_instrument("128=X\n", "Patch[0]=L\n"), "line 3: a program number must be from 0 to 127"},
        {"negative program", one_list_instrument("-1=X\n", "Patch[0]=L\n"), "line 3: a program number must be from 0 to 127"},
        {"program in hex", one_list_instrument("0x1=X\n", "Patch[0]=L\n"), "line 3: a program number must be from 0 to 127"},
        {"program past int", one_list_instrument("99999999999999999999=X\n", "Patch[0]=L\n"),
         "line 3: a program number must be from 0 to 127"},
        {"program of letters", one_list_instrument("one=X\n", "Patch[0]=L\n"), "line 3: a program number must be from 0 to 127"},
        {"bank 16384", one_list_instrument("0=X\n", "Patch[16384]=L\n"), "line 6: a bank must be * or a number from 0 to 16383"},
        {"negative bank", one_list_instrument("0=X\n", "Patch[-1]=L\n"), "line 6: a bank must be * or a number from 0 to 16383"},
        {"bank of letters", one_list_instrument("0=X\n", "Patch[A]=L\n"), "line 6: a bank must be * or a number from 0 to 16383"},
        {"no bank", one_list_instrument("0=X\n", "Patch[]=L\n"), "line 6: a bank must be * or a number from 0 to 16383"},
        {"BankSelMethod 4", one_list_instrument("0=X\n", "BankSelMethod=4\nPatch[0]=L\n"), "line 6: BankSelMethod must be from 0 to 3"},
        {"empty BankSelMethod", one_list_instrument("0=X\n", "BankSelMethod=\n"), "line 6: BankSelMethod must be from 0 to 3"},
        {"Patch[] naming no list", one_list_instrument("0=X\n", "Patch[0]=\n"), "line 6: Patch[] names no list"},
        {"Patch[] naming a missing list", one_list_instrument("0=X\n", "Patch[0]=Missing\n"),
         "line 6: Patch[] names the list \"Missing\", which the file does not have"},
        {"BasedOn itself", one_list_instrument("BasedOn=L\n0=X\n", "Patch[0]=L\n"),
         "line 3: BasedOn leads in a circle back to the list \"L\""},
        {"BasedOn in a circle", ".Patch Names\n[A]\nBasedOn=B\n[B]\nBasedOn=C\n[C]\nBasedOn=A\n.Instrument Definitions\n[I]\nPatch[0]=B\n",
         "line 3: BasedOn leads in a circle back to the list \"B\""},
        {"BasedOn a missing list", one_list_instrument("BasedOn=Missing\n0=X\n", "Patch[0]=L\n"),
         "line 3: BasedOn names the list \"Missing\", which the file does not have"},
        {"BasedOn too deep", ".Patch Names\n" + many_lines(40, [](int at) {
             return "[L" + std::to_string(at) + "]\nBasedOn=L" + std::to_string(at + 1) + "\n";
         }) + "[L40]\n0=X\n.Instrument Definitions\n[I]\nPatch[0]=L0\n",
         "line 65: more than 32 patch name lists, each based on the next"},
        {"empty BasedOn", one_list_instrument("BasedOn=\n", "Patch[0]=L\n"), "line 3: BasedOn= names no list"},
        {"NUL byte", one_list_instrument(std::string("0=A\0B\n", 6), "Patch[0]=L\n"), "line 3: a NUL byte, which no text file holds"},
        {"long line", one_list_instrument("; " + std::string(5000, 'x') + "\n", "Patch[0]=L\n"),
         "line 3: a line longer than 4096 bytes, which no instrument file has"},
        {"only a name too long", one_list_instrument("0=" + std::string(256, 'x') + "\n", "Patch[0]=L\n"),
         "line 3: a name of 256 bytes is longer than 255"},
        {"only an instrument whose name is too long", ".Instrument Definitions\n[" + std::string(300, 'x') + "]\n",
         "line 2: a name of 300 bytes is longer than 255"},
        {"a program outside any list", ".Patch Names\n0=X\n", "line 2: a program name outside any [list]"},
        {"Patch[] outside any instrument", ".Instrument Definitions\nPatch[0]=L\n", "line 2: Patch[] outside any [instrument]"},
        {"[ without ]", ".Patch Names\n[L\n", "line 2: a '[' without its ']'"},
        {"[]", ".Instrument Definitions\n[ ]\n", "line 2: [] names nothing"},
        {"a line without =", one_list_instrument("Piano\n", "Patch[0]=L\n"), "line 3: neither [NAME] nor KEY=VALUE"},
        {"an instrument without Patch[]", one_list_instrument("0=X\n", "Control=Standard\n"),
         "the instrument \"I\" names no tones"},
        {"an instrument of an empty list", one_list_instrument("", "Patch[0]=L\n"), "the instrument \"I\" names no tones"},
        {"empty", "", "defines no instruments"},
        {"no instruments", ".Patch Names\n[L]\n0=X\n", "defines no instruments"},
        {"binary", "\x89PNG\r\n\x1a\n\xff\xfe", "defines no instruments"},
        {"too many lists", ".Patch Names\n" + many_lines(16385, [](int at) { return "[L" + std::to_string(at) + "]\n"; }),
         "line 16386: more than 16384 patch name lists"},
        {"Drum[] outside any instrument", ".Instrument Definitions\nDrum[*,*]=1\n", "line 2: Drum[] outside any [instrument]"},
        {"Drum[] of one number", one_list_instrument("0=X\n", "Patch[0]=L\nDrum[0]=1\n"),
         "line 7: Drum[] must be Drum[BANK,PROGRAM]=0 or 1, each number or *"},
        {"Drum[] of program 128", one_list_instrument("0=X\n", "Patch[0]=L\nDrum[0,128]=1\n"),
         "line 7: Drum[] must be Drum[BANK,PROGRAM]=0 or 1, each number or *"},
        {"Drum[] of bank 16384", one_list_instrument("0=X\n", "Patch[0]=L\nDrum[16384,0]=1\n"),
         "line 7: Drum[] must be Drum[BANK,PROGRAM]=0 or 1, each number or *"},
        {"Drum[]=2", one_list_instrument("0=X\n", "Patch[0]=L\nDrum[*,*]=2\n"),
         "line 7: Drum[] must be Drum[BANK,PROGRAM]=0 or 1, each number or *"},
        {"too many Drum[] lines", one_list_instrument("0=X\n", "Patch[0]=L\n" + many_lines(65537, [](int at) {
             return "Drum[" + std::to_string(at % 16384) + ",*]=1\n";
         })),
         "line 65543: more than 65536 Drum[] lines"},
    };
    for (const hostile& file : files) {
        std::string problem;
        EXPECT_FALSE(parse_cakewalk_instrument(file.text, "x.ins", "I", problem)) << file.what;
        EXPECT_EQ(problem, file.problem) << file.what;
        expect_one_line(problem);
    }
}

// What passes a bound costs that part: the rest is read, and the problem says what was left out.
TEST(cakewalk_text, what_passes_a_bound_is_left_out_and_told_and_the_rest_is_read)
{
    const std::string every_program = many_lines(128, [](int at) { return std::to_string(at) + "=P\n"; });
    struct bounded {
        std::string what;
        std::string text;
        std::size_t tones;    // that instrument "I" is read with
        std::string problem;  // what its reading says
    };
    const std::vector<bounded> files = {
        // 513 banks of 128: the last would pass 65,536 tones.
        {"too many tones", one_list_instrument(every_program, many_lines(513, [](int at) {
             return "Patch[" + std::to_string(at) + "]=L\n";
         })),
         65536,
         "1 bank left out; the first: line 645: its list's 128 patches would make more than 65536 tones, the most an "
         "instrument is read with"},
        {"a name too long", one_list_instrument("0=Good\n1=" + std::string(256, 'x') + "\n2=Also good\n", "Patch[0]=L\n"),
         2, "1 patch left out; the first: line 4: a name of 256 bytes is longer than 255"},
        // 200 bytes of Windows-1252 are 400 of UTF-8, as the name is kept.
        {"a name too long once in UTF-8", one_list_instrument("0=Good\n1=" + std::string(200, '\xe9') + "\n", "Patch[0]=L\n"),
         1, "1 patch left out; the first: line 4: a name of 400 bytes is longer than 255"},
        {"a name at the bound", one_list_instrument("0=" + std::string(255, 'x') + "\n", "Patch[0]=L\n"), 1, ""},
    };
    for (const bounded& file : files) {
        SCOPED_TRACE(file.what);
        std::string problem = "not told";
        const auto read = parse_cakewalk_instrument(file.text, "x.ins", "I", problem);
        ASSERT_TRUE(read) << problem;
        EXPECT_EQ(read->channel_tones[0]->size(), file.tones);
        EXPECT_EQ(problem, file.problem);
    }
}

TEST(cakewalk_text, instruments_past_a_bound_are_left_out_of_its_list_and_told)
{
    const std::string lists = ".Patch Names\n[L]\n0=Zero\n.Instrument Definitions\n";
    struct bounded {
        std::string what;
        std::string text;
        std::vector<std::string> first_models;  // the first listed, up to three
        std::size_t models;
        std::string problem;
    };
    const std::vector<bounded> files = {
        {"1025 instruments", lists + many_lines(1025, [](int at) {
             return "[I" + std::to_string(at) + "]\nBankSelMethod=0\nPatch[0]=L\n";
         }),
         {"I0", "I1", "I2"}, 1024,
         "1 instrument left out; the first: line 3077: more than 1024 instruments, the most a file is read with"},
        {"a name too long", lists + "[" + std::string(300, 'x') + "]\nPatch[0]=L\n[Kept]\nPatch[0]=L\n", {"Kept"}, 1,
         "1 instrument left out; the first: line 5: a name of 300 bytes is longer than 255"},
        {"only a name too long", lists + "[" + std::string(300, 'x') + "]\nPatch[0]=L\n", {}, 0,
         "1 instrument left out; the first: line 5: a name of 300 bytes is longer than 255"},
    };
    for (const bounded& file : files) {
        SCOPED_TRACE(file.what);
        std::string problem = "not told";
        const auto entries = parse_cakewalk_entries(file.text, "x.ins", problem);
        ASSERT_TRUE(entries) << problem;
        EXPECT_EQ(entries->size(), file.models);
        std::vector<std::string> first;
        for (std::size_t at = 0; at < entries->size() && at < 3; ++at)
            first.push_back((*entries)[at].model);
        EXPECT_EQ(first, file.first_models);
        EXPECT_EQ(problem, file.problem);
    }
    // An instrument left out is not there to be read; one listed is, every tone of it.
    std::string problem;
    const std::string many = files[0].text;
    EXPECT_FALSE(parse_cakewalk_instrument(many, "x.ins", "I1024", problem));
    EXPECT_TRUE(problem.starts_with("defines no instrument called \"I1024\", only I0, I1")) << problem;
    const auto last = parse_cakewalk_instrument(many, "x.ins", "I1023", problem);
    ASSERT_TRUE(last) << problem;
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(parse_cakewalk_instrument(files[2].text, "x.ins", "", problem));
    EXPECT_EQ(problem, "line 5: a name of 300 bytes is longer than 255");
}

TEST_F(cakewalk_file, a_file_that_cannot_be_an_instrument_file_is_never_read_whole_nor_waited_on)
{
    const auto folder = (directory / "folder.ins").string();
    std::filesystem::create_directory(folder);
    const auto pipe = (directory / "pipe.ins").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const auto large = (directory / "large.ins").string();
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 16 * 1024 * 1024 + 1);  // sparse: nothing is written
    const std::vector<std::pair<std::string, std::string>> files = {
        {(directory / "absent.ins").string(), "cannot be opened: No such file or directory"},
        {folder, "is a folder, not a document"},
        {pipe, "is not a regular file"},
        {large, "larger than 16 MB, more than any instrument document needs"},
    };
    for (const auto& [path, expected] : files) {
        std::string problem;
        EXPECT_FALSE(read_cakewalk_instrument(path, "", problem)) << path;
        EXPECT_EQ(problem, expected);
        problem.clear();
        EXPECT_FALSE(read_cakewalk_entries(path, problem)) << path;
        EXPECT_EQ(problem, expected);
    }
}

// vmpk's file, where installed: GS's twelve variation banks above its capital tones.
TEST(installed_cakewalk_file, roland_gs_has_its_capital_tones_and_twelve_variation_banks)
{
    const char* override_path = std::getenv("TONESTEP_GMGSXG_INS");
    const std::string path = override_path != nullptr ? override_path : "/usr/share/vmpk/gmgsxg.ins";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not installed (package vmpk)";
    std::string problem;
    const auto gs = read_cakewalk_instrument(path, "Roland GS", problem);
    ASSERT_TRUE(gs) << problem;
    std::vector<int> bank_msbs;
    std::map<int, int> tones_in_bank;
    for (const named_tone& tone : *gs->channel_tones[0]) {
        EXPECT_EQ(tone.bank_lsb, 0) << tone.name;
        if (bank_msbs.empty() || bank_msbs.back() != tone.bank_msb)
            bank_msbs.push_back(tone.bank_msb);
        ++tones_in_bank[tone.bank_msb];
    }
    EXPECT_EQ(bank_msbs, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 24, 32}));
    EXPECT_EQ(tones_in_bank[0], 128);
    EXPECT_EQ(tones_in_bank[1], 16);
    EXPECT_EQ(tones_in_bank[32], 4);
    const named_tone* choir = find_tone(*gs->channel_tones[0], 32, 0, 52);
    ASSERT_NE(choir, nullptr);
    EXPECT_EQ(choir->name, "Choir Aahs 2");
    const named_tone* synth_bass = find_tone(*gs->channel_tones[0], 1, 0, 38);
    ASSERT_NE(synth_bass, nullptr);
    EXPECT_EQ(synth_bass->name, "Synth Bass101");

    const auto drums = read_cakewalk_instrument(path, "Roland GS Drums", problem);
    ASSERT_TRUE(drums) << problem;
    ASSERT_EQ(drums->channel_tones[0]->size(), 9U);
    EXPECT_EQ(drums->channel_tones[0]->front().bank_msb, 0);
    EXPECT_EQ(drums->channel_tones[0]->front().bank_lsb, -1);
    // Its Drum line makes every kit sound on the percussion channel; Roland GS marks none.
    for (const named_tone& kit : *drums->channel_tones[0])
        EXPECT_EQ(kit.channel, PERCUSSION_CHANNEL) << kit.name;
    for (const named_tone& tone : *gs->channel_tones[0])
        EXPECT_EQ(tone.channel, -1) << tone.name;
    // Yamaha XG's kits are its bank 16256 (MSB 127) alone.
    const auto xg = read_cakewalk_instrument(path, "Yamaha XG", problem);
    ASSERT_TRUE(xg) << problem;
    for (const named_tone& tone : *xg->channel_tones[0])
        EXPECT_EQ(tone.channel, tone.bank_msb == 127 && tone.bank_lsb == 0 ? PERCUSSION_CHANNEL : -1) << tone.name;
}

}  // namespace
