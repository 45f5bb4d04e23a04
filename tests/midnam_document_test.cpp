// The MIDNAM reader on documents the tests write, each showing one way documents name their
// tones per channel and bank; on hostile and broken files, each refused in one line; and on
// every document Ardour installs.

#include "fixtures/midnam_documents.h"
#include "instrument/midnam_document.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <glob.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace midnam = test_midnam;

class temporary_folder {
public:
    temporary_folder()
    {
        char pattern[] = "/tmp/tonestep-midnam-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;
    ~temporary_folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    std::string write(const std::string& name, const std::string& text) const
    {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

private:
    fs::path path_;
};

// The tones as one comparable value: bank select, program, name.
struct tone_fact {
    int msb;
    int lsb;
    int program;
    std::string name;
    bool operator==(const tone_fact&) const = default;
};

std::ostream& operator<<(std::ostream& out, const tone_fact& tone)
{
    return out << "{" << tone.msb << ", " << tone.lsb << ", " << tone.program << ", \"" << tone.name << "\"}";
}

std::vector<tone_fact> facts(const std::shared_ptr<const tone_list>& tones)
{
    std::vector<tone_fact> result;
    if (tones) {
        for (const named_tone& tone : *tones)
            result.push_back({tone.bank_msb, tone.bank_lsb, tone.program, tone.name});
    }
    return result;
}

std::optional<instrument> read(const std::string& text, const std::string& model = "")
{
    std::string problem;
    auto result = parse_midnam_instrument(text, "test.midnam", model, problem);
    EXPECT_TRUE(result) << problem;
    return result;
}

TEST(midnam_document, banks_select_by_their_commands_and_patches_by_their_own)
{
    const auto tx1 = read(midnam::banks_document());
    ASSERT_TRUE(tx1);
    EXPECT_EQ(tx1->maker, "Test Maker");
    EXPECT_EQ(tx1->model, "TX-1");
    EXPECT_EQ(tx1->file, "test.midnam");
    const std::vector<tone_fact> voices = {
        {81, -1, 0, "Grand"},
        {81, -1, 48, "Strings & Pad ü"},  // as written, the entity resolved, UTF-8 kept
        {81, 1, 0, "Bright Grand"},
        {8, 1, 48, "Wide Strings"},  // its own controller 0, its bank's 32
        {80, 0, 5, "My Pad"},        // from the shared PatchNameList
    };
    EXPECT_EQ(facts(tx1->channel_tones[0]), voices);
    // Controller 120 (All Sound Off) is its bank's command, but selects no bank.
    const std::vector<tone_fact> drums = {{-1, -1, 0, "Standard Kit"}, {1, 2, 8, "Room Kit"}};
    EXPECT_EQ(facts(tx1->channel_tones[9]), drums);
}

TEST(midnam_document, channels_with_one_name_set_share_one_list_from_the_default_mode)
{
    const auto tx1 = read(midnam::banks_document());
    ASSERT_TRUE(tx1);
    for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        SCOPED_TRACE(channel);
        ASSERT_NE(tx1->channel_tones[channel], nullptr);
        // "Default" counts, not the first mode, which puts drums everywhere.
        const auto& expected = channel == 9 ? tx1->channel_tones[9] : tx1->channel_tones[0];
        EXPECT_EQ(tx1->channel_tones[channel], expected);
    }
    EXPECT_NE(tx1->channel_tones[9], tx1->channel_tones[0]);
}

TEST(midnam_document, a_channel_assigned_nothing_has_no_tones)
{
    const auto mt = read(midnam::rhythm_part_document());
    ASSERT_TRUE(mt);
    EXPECT_EQ(mt->channel_tones[0], nullptr);
    EXPECT_EQ(facts(mt->channel_tones[1]), (std::vector<tone_fact>{{-1, -1, 0, "AcouPiano1"}}));
    EXPECT_EQ(mt->channel_tones[8], mt->channel_tones[1]);
    EXPECT_EQ(facts(mt->channel_tones[9]), (std::vector<tone_fact>{{-1, -1, 0, "Rhythm Set"}}));
    for (std::size_t channel = 10; channel < CHANNEL_COUNT; ++channel)
        EXPECT_EQ(mt->channel_tones[channel], nullptr) << channel;
}

TEST(midnam_document, without_assignments_each_set_goes_where_it_is_available)
{
    const auto doc = read(midnam::availability_document());
    ASSERT_TRUE(doc);
    const std::vector<tone_fact> melodic = {{-1, -1, 80, "Lead"}};
    const std::vector<tone_fact> percussive = {{-1, -1, 0, "Kit"}};
    EXPECT_EQ(facts(doc->channel_tones[0]), melodic);  // both say 1: the first set has it
    EXPECT_EQ(facts(doc->channel_tones[1]), melodic);
    EXPECT_EQ(facts(doc->channel_tones[2]), percussive);  // "false" from the first
    for (std::size_t channel = 3; channel < CHANNEL_COUNT; ++channel)
        EXPECT_EQ(doc->channel_tones[channel], nullptr) << channel;
}

TEST(midnam_document, a_model_is_chosen_by_its_name_and_every_model_is_listed)
{
    temporary_folder folder;
    const std::string path = folder.write("tx.midnam", midnam::banks_document());
    std::string problem;
    const auto entries = read_midnam_entries(path, problem);
    ASSERT_TRUE(entries) << problem;
    ASSERT_EQ(entries->size(), 2U);
    EXPECT_EQ((*entries)[0].maker, "Test Maker");
    EXPECT_EQ((*entries)[0].model, "TX-1");
    EXPECT_EQ((*entries)[1].model, "TX-1 Rack");
    EXPECT_EQ((*entries)[1].file, path);

    const auto rack = read_midnam_instrument(path, "TX-1 Rack", problem);
    ASSERT_TRUE(rack) << problem;
    EXPECT_EQ(rack->model, "TX-1 Rack");
    EXPECT_EQ(rack->file, path);
    EXPECT_EQ(rack->channel_tones[0]->size(), 5U);

    EXPECT_FALSE(read_midnam_instrument(path, "TX-9", problem));
    EXPECT_EQ(problem, "no Model 'TX-9' in the document");
}

TEST(midnam_document, a_faulty_patch_or_bank_is_left_out_and_told_and_the_rest_is_read)
{
    const std::string text = midnam::document(midnam::device_mode("Default", {"Set", "Missing"}) + R"(
    <ChannelNameSet Name="Set">
      <PatchBank Name="Good">
        <PatchNameList>
          <Patch Number="1" Name="Before" ProgramChange="0"/>
          <Patch Number="128" Name="Kit 128" ProgramChange="128"/>
          <Patch Number="2" Name="After" ProgramChange="1"/>
        </PatchNameList>
      </PatchBank>
      <PatchBank Name="Bad Bank">
        <MIDICommands><ControlChange Control="0" Value="1274"/></MIDICommands>
        <PatchNameList><Patch Number="1" Name="Unselectable" ProgramChange="0"/></PatchNameList>
      </PatchBank>
      <PatchBank Name="Elsewhere"><UsesPatchNameList Name="Absent"/></PatchBank>
    </ChannelNameSet>)");
    std::string problem;
    const auto read = parse_midnam_instrument(text, "test.midnam", "", problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(facts(read->channel_tones[0]), (std::vector<tone_fact>{{-1, -1, 0, "Before"}, {-1, -1, 1, "After"}}));
    EXPECT_EQ(read->channel_tones[1], nullptr);  // its set is missing
    // How much of each kind was left out, and the first fault: the assignment comes before the tones.
    EXPECT_EQ(problem, "1 channel assignment, 2 banks and 1 patch left out; the first: CustomDeviceMode 'Default' "
                       "assigns ChannelNameSet 'Missing', which the document does not have");

    const auto clean = parse_midnam_instrument(midnam::banks_document(), "test.midnam", "", problem);
    ASSERT_TRUE(clean);
    EXPECT_EQ(problem, "");
}

// A document in which one thing is wrong: the device's body, or the whole text.
struct hostile_document {
    const char* what;
    std::function<std::string()> text;
    const char* problem_holds;  // a regular expression the problem must match
    bool still_listed;          // read_midnam_entries lists its instrument: the fault is in the tones
};

std::string one_set(const std::string& banks)
{
    return midnam::device_mode("Default", std::vector<std::string>(16, "Set")) + "<ChannelNameSet Name=\"Set\">" +
           banks + "</ChannelNameSet>";
}

std::string one_bank(const std::string& patches, const std::string& commands = "")
{
    return one_set("<PatchBank Name=\"Bank\"><MIDICommands>" + commands + "</MIDICommands><PatchNameList>" + patches +
                   "</PatchNameList></PatchBank>");
}

std::string entity_bomb()
{
    std::string declarations = "<!ENTITY lol \"lol\">\n";
    std::string previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = "lol" + std::to_string(level);
        declarations += "<!ENTITY " + name + " \"";
        for (int copy = 0; copy < 10; ++copy)
            declarations += "&" + previous + ";";
        declarations += "\">\n";
        previous = name;
    }
    std::string text = midnam::document(one_bank("<Patch Number=\"1\" Name=\"&lol9;\" ProgramChange=\"0\"/>"));
    const auto doctype_end = text.find("dtd\">") + 4;
    text.insert(doctype_end - 1, " [\n" + declarations + "]");
    return text;
}

std::string nested(std::size_t depth)
{
    std::string nest;
    nest.reserve(depth * 7);
    for (std::size_t level = 0; level < depth; ++level)
        nest += "<x>";
    for (std::size_t level = 0; level < depth; ++level)
        nest += "</x>";
    return "<MIDINameDocument>" + nest + "</MIDINameDocument>";
}

const std::string GOOD_PATCH = "<Patch Number=\"1\" Name=\"Good\" ProgramChange=\"0\"/>";

const std::vector<hostile_document> HOSTILE_DOCUMENTS = {
    {"not XML", [] { return std::string("this is no XML at all"); }, "^not well-formed XML at byte [0-9]+: ", false},
    {"empty", [] { return std::string(); }, "^not well-formed XML at byte 0: ", false},
    {"truncated",
     [] {
         const std::string whole = midnam::banks_document();
         return whole.substr(0, whole.size() / 2);
     },
     "^not well-formed XML at byte [0-9]+: ", false},
    {"binary", [] { return std::string("\0\xff\xfe<\x01", 5); }, "^not well-formed XML", false},
    {"another XML document", [] { return std::string("<html><body/></html>"); },
     "^not a MIDNAM document: its root element is 'html', not MIDINameDocument$", false},
    {"only ExtendingDeviceNames",
     [] {
         return std::string("<MIDINameDocument><ExtendingDeviceNames><Manufacturer>A</Manufacturer><Model>B</Model>"
                            "</ExtendingDeviceNames></MIDINameDocument>");
     },
     "^only ExtendingDeviceNames: ", false},
    {"no device names", [] { return std::string("<MIDINameDocument><Author/></MIDINameDocument>"); },
     "^no MasterDeviceNames element: it describes no instrument$", false},
    {"no Model",
     [] {
         return std::string("<MIDINameDocument><MasterDeviceNames><Manufacturer>A</Manufacturer></MasterDeviceNames>"
                            "</MIDINameDocument>");
     },
     "^a MasterDeviceNames has no Model$", false},
    {"no Manufacturer",
     [] { return std::string("<MIDINameDocument><MasterDeviceNames><Model>B</Model></MasterDeviceNames></MIDINameDocument>"); },
     "^a MasterDeviceNames has no Manufacturer$", false},
    {"Patch without Name", [] { return midnam::document(one_bank("<Patch Number=\"1\" ProgramChange=\"0\"/>")); },
     "^a Patch in PatchBank 'Bank' has no Name$", true},
    {"Patch without ProgramChange", [] { return midnam::document(one_bank("<Patch Number=\"1\" Name=\"P\"/>")); },
     "^Patch 'P' in PatchBank 'Bank' has no ProgramChange$", true},
    {"ProgramChange command without Number",
     [] {
         return midnam::document(one_bank(
             "<Patch Number=\"1\" Name=\"P\"><PatchMIDICommands><ProgramChange/></PatchMIDICommands></Patch>"));
     },
     "^Patch 'P' in PatchBank 'Bank': a ProgramChange has no Number$", true},
    {"ControlChange without Value",
     [] { return midnam::document(one_bank(GOOD_PATCH, "<ControlChange Control=\"0\"/>")); },
     "^PatchBank 'Bank': a ControlChange has no Value$", true},
    {"ChannelNameSetAssign without Channel",
     [] {
         return midnam::document(
             "<CustomDeviceMode Name=\"M\"><ChannelNameSetAssignments><ChannelNameSetAssign NameSet=\"\"/>"
             "</ChannelNameSetAssignments></CustomDeviceMode>");
     },
     "^CustomDeviceMode 'M': a ChannelNameSetAssign has no Channel$", true},
    {"Channel 17",
     [] {
         return midnam::document(
             "<CustomDeviceMode Name=\"M\"><ChannelNameSetAssignments><ChannelNameSetAssign Channel=\"17\" NameSet=\"\"/>"
             "</ChannelNameSetAssignments></CustomDeviceMode>");
     },
     "^CustomDeviceMode 'M': a Channel of 17 is not a MIDI channel \\(1\\.\\.16\\)$", true},
    {"Channel 0 in AvailableChannel",
     [] {
         return midnam::document("<ChannelNameSet Name=\"S\"><AvailableForChannels><AvailableChannel Channel=\"0\" "
                                 "Available=\"true\"/></AvailableForChannels></ChannelNameSet>");
     },
     "^ChannelNameSet 'S': a Channel of 0 is not a MIDI channel", true},
    {"Available neither true nor false",
     [] {
         return midnam::document("<ChannelNameSet Name=\"S\"><AvailableForChannels><AvailableChannel Channel=\"1\" "
                                 "Available=\"maybe\"/></AvailableForChannels></ChannelNameSet>");
     },
     "^ChannelNameSet 'S': an Available of 'maybe' is neither true nor false$", true},
    {"bank Value 200", [] { return midnam::document(one_bank(GOOD_PATCH, "<ControlChange Control=\"0\" Value=\"200\"/>")); },
     "^PatchBank 'Bank': a Value of 200 is not a MIDI data byte \\(0\\.\\.127\\)$", true},
    {"Control 128", [] { return midnam::document(one_bank(GOOD_PATCH, "<ControlChange Control=\"128\" Value=\"0\"/>")); },
     "^PatchBank 'Bank': a Control of 128 is not a MIDI data byte", true},
    {"Value too large for any integer",
     [] {
         return midnam::document(
             one_bank(GOOD_PATCH, "<ControlChange Control=\"32\" Value=\"99999999999999999999999\"/>"));
     },
     "^PatchBank 'Bank': a Value of 99999999999999999999999 is not a MIDI data byte", true},
    {"Value not a number",
     [] { return midnam::document(one_bank(GOOD_PATCH, "<ControlChange Control=\"0\" Value=\"0x10\"/>")); },
     "^PatchBank 'Bank': a Value of '0x10' is not a number$", true},
    {"ProgramChange 128", [] { return midnam::document(one_bank("<Patch Number=\"1\" Name=\"P\" ProgramChange=\"128\"/>")); },
     "^Patch 'P' in PatchBank 'Bank': a ProgramChange of 128 is not a MIDI data byte", true},
    {"ProgramChange -1", [] { return midnam::document(one_bank("<Patch Number=\"1\" Name=\"P\" ProgramChange=\"-1\"/>")); },
     "^Patch 'P' in PatchBank 'Bank': a ProgramChange of -1 is not a MIDI data byte", true},
    {"missing PatchNameList",
     [] {
         return midnam::document(one_set("<PatchBank Name=\"Bank\"><UsesPatchNameList Name=\"Missing\"/></PatchBank>"));
     },
     "^ChannelNameSet 'Set' names PatchNameList 'Missing', which the document does not have$", true},
    {"missing ChannelNameSet",
     [] { return midnam::document(midnam::device_mode("Default", std::vector<std::string>(16, "Nowhere"))); },
     "^CustomDeviceMode 'Default' assigns ChannelNameSet 'Nowhere', which the document does not have$", true},
    {"no tones", [] { return midnam::document(one_set("<PatchBank Name=\"Empty\"/>")); },
     "^it names no tone on any channel$", true},
    {"control characters and a long name in a problem",
     [] {
         return midnam::document(
             one_bank("<Patch Number=\"1\" Name=\"\x1b[2J" + std::string(200, 'n') + "\" ProgramChange=\"x\"/>"));
     },
     "^Patch '\\?\\[2Jn{56}\\.\\.\\.' in PatchBank 'Bank': a ProgramChange of 'x' is not a number$", true},
    {"entity bomb", entity_bomb, "^its DOCTYPE declares entities or elements of its own, which are not read$", false},
    {"a million nested elements", [] { return nested(1000000); },
     "^no MasterDeviceNames element: it describes no instrument$", false},
};

TEST(midnam_hostile, each_document_is_refused_in_one_line)
{
    temporary_folder folder;
    for (const hostile_document& hostile : HOSTILE_DOCUMENTS) {
        SCOPED_TRACE(hostile.what);
        const std::string path = folder.write("hostile.midnam", hostile.text());
        std::string problem;
        EXPECT_FALSE(read_midnam_instrument(path, "", problem));
        EXPECT_TRUE(std::regex_search(problem, std::regex(hostile.problem_holds))) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;

        problem.clear();
        const auto entries = read_midnam_entries(path, problem);
        EXPECT_EQ(entries.has_value(), hostile.still_listed) << problem;
        if (!entries) {
            EXPECT_TRUE(std::regex_search(problem, std::regex(hostile.problem_holds))) << problem;
        }
    }
}

// A device of `sets` name sets, one to each channel from 1, each of `banks` banks that use one
// list of 128 patches.
std::string shared_list_document(std::size_t sets, std::size_t banks)
{
    std::vector<std::string> set_names;
    std::string body;
    for (std::size_t set = 0; set < sets; ++set) {
        set_names.push_back("S" + std::to_string(set));
        body += "<ChannelNameSet Name=\"S" + std::to_string(set) + "\">";
        for (std::size_t bank = 0; bank < banks; ++bank)
            body += "<PatchBank Name=\"B" + std::to_string(bank) + "\"><UsesPatchNameList Name=\"L\"/></PatchBank>";
        body += "</ChannelNameSet>\n";
    }
    body += "<PatchNameList Name=\"L\">";
    for (int program = 0; program < 128; ++program)
        body += "<Patch Number=\"" + std::to_string(program) + "\" Name=\"P" + std::to_string(program) +
                "\" ProgramChange=\"" + std::to_string(program) + "\"/>";
    return midnam::document(midnam::device_mode("Default", set_names) + body + "</PatchNameList>");
}

// A document of these devices: each a maker and its models, named as given.
std::string devices_document(const std::vector<std::pair<std::string, std::vector<std::string>>>& devices)
{
    std::string text = "<MIDINameDocument>";
    for (const auto& [maker, models] : devices) {
        text += "<MasterDeviceNames><Manufacturer>" + maker + "</Manufacturer>";
        for (const std::string& model : models)
            text += "<Model>" + model + "</Model>";
        text += one_set("<PatchBank Name=\"Bank\"><PatchNameList><Patch Number=\"1\" Name=\"P\" ProgramChange=\"0\"/>"
                        "</PatchNameList></PatchBank>") +
                "</MasterDeviceNames>";
    }
    return text + "</MIDINameDocument>";
}

std::vector<std::string> numbered(const char* prefix, std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < count; ++at)
        names.push_back(prefix + std::to_string(at));
    return names;
}

// What passes a bound costs that part: the rest is read, and the problem says what was left out.
TEST(midnam_bounds, tones_past_a_bound_are_left_out_and_told_and_the_rest_is_read)
{
    struct bounded {
        const char* what;
        std::string text;
        std::vector<std::size_t> tones;  // on channels 1, 2, ...
        std::string problem;
    };
    const std::vector<bounded> documents = {
        {"a name too long",
         midnam::document(one_bank("<Patch Number=\"1\" Name=\"Good\" ProgramChange=\"0\"/><Patch Number=\"2\" Name=\"" +
                                   std::string(256, 'n') + "\" ProgramChange=\"1\"/>" + GOOD_PATCH)),
         {2}, "1 patch left out; the first: Patch 'n{60}\\.\\.\\.' in PatchBank 'Bank': its Name of 256 bytes is longer than 255"},
        {"a name at the bound",
         midnam::document(one_bank("<Patch Number=\"1\" Name=\"" + std::string(255, 'n') + "\" ProgramChange=\"1\"/>")),
         {1}, ""},
        // 513 banks of one list of 128: the last would pass 65,536 tones.
        {"a list used by too many banks", shared_list_document(1, 513), {65536},
         "1 bank left out; the first: PatchBank 'B512': its 128 patches would make more than 65536 tones, the most an "
         "instrument is read with"},
        {"as many as may be", shared_list_document(1, 512), {65536}, ""},
        // The bound is the instrument's, all its channels together.
        {"two channels' sets too many together", shared_list_document(2, 300), {38400, 27136},
         "88 banks left out; the first: PatchBank 'B212': its 128 patches would make more than 65536 tones, the "
         "most an instrument is read with"},
    };
    for (const bounded& document : documents) {
        SCOPED_TRACE(document.what);
        std::string problem = "not told";
        const auto read = parse_midnam_instrument(document.text, "test.midnam", "", problem);
        ASSERT_TRUE(read) << problem;
        for (std::size_t channel = 0; channel < document.tones.size(); ++channel) {
            ASSERT_NE(read->channel_tones[channel], nullptr) << channel;
            EXPECT_EQ(read->channel_tones[channel]->size(), document.tones[channel]) << channel;
        }
        EXPECT_TRUE(std::regex_match(problem, std::regex(document.problem))) << problem;
    }
}

TEST(midnam_bounds, devices_and_models_past_a_bound_are_left_out_of_the_list_and_told)
{
    const std::string long_maker(256, 'm');
    const std::string long_model(256, 'M');
    struct bounded {
        const char* what;
        std::string text;
        std::vector<std::string> models;  // as listed, the first three
        std::size_t count;
        std::string problem;
    };
    const std::vector<bounded> documents = {
        {"a maker too long", devices_document({{long_maker, {"A"}}, {"Maker", {"B"}}}), {"B"}, 1,
         "1 device left out; the first: a Manufacturer 'm{60}\\.\\.\\.' of 256 bytes is longer than 255"},
        {"only a maker too long", devices_document({{long_maker, {"A", "B"}}}), {}, 0,
         "1 device left out; the first: a Manufacturer 'm{60}\\.\\.\\.' of 256 bytes is longer than 255"},
        {"a model too long", devices_document({{"Maker", {"A", long_model, "B"}}}), {"A", "B"}, 2,
         "1 model left out; the first: a Model 'M{60}\\.\\.\\.' of 256 bytes is longer than 255"},
        {"names at the bound", devices_document({{std::string(255, 'm'), {std::string(255, 'M')}}}),
         {std::string(255, 'M')}, 1, ""},
        {"more models than a document is read with", devices_document({{"Maker", numbered("M", 1000)}, {"Other", numbered("O", 30)}}),
         {"M0", "M1", "M2"}, 1024,
         "6 models left out; the first: more than 1024 models, the most a document is read with"},
    };
    for (const bounded& document : documents) {
        SCOPED_TRACE(document.what);
        std::string problem = "not told";
        const auto entries = parse_midnam_entries(document.text, "test.midnam", problem);
        ASSERT_TRUE(entries) << problem;
        EXPECT_EQ(entries->size(), document.count);
        std::vector<std::string> first;
        for (std::size_t at = 0; at < entries->size() && at < 3; ++at)
            first.push_back((*entries)[at].model);
        EXPECT_EQ(first, document.models);
        EXPECT_TRUE(std::regex_match(problem, std::regex(document.problem))) << problem;

        // What is listed is what is read; what is not, is not there to be read.
        if (!entries->empty()) {
            const auto read = parse_midnam_instrument(document.text, "test.midnam", entries->back().model, problem);
            ASSERT_TRUE(read) << problem;
            EXPECT_EQ(read->maker, entries->back().maker);
        } else {
            EXPECT_FALSE(parse_midnam_instrument(document.text, "test.midnam", "", problem));
            EXPECT_TRUE(std::regex_match(problem, std::regex("a Manufacturer 'm{60}\\.\\.\\.' of 256 bytes is longer than 255")))
                << problem;
        }
    }
    std::string problem;
    EXPECT_FALSE(parse_midnam_instrument(documents[4].text, "test.midnam", "O24", problem));
    EXPECT_EQ(problem, "no Model 'O24' in the document");
    EXPECT_TRUE(parse_midnam_instrument(documents[4].text, "test.midnam", "O23", problem));
}

// What is not a document at all, as a user may still name it.
struct hostile_file {
    const char* what;
    std::function<std::string(const temporary_folder&)> make;  // its path
    const char* problem_holds;
};

const std::vector<hostile_file> HOSTILE_FILES = {
    {"100 MB",
     [](const temporary_folder& folder) {
         const std::string path = folder.write("huge.midnam", "<MIDINameDocument>");
         EXPECT_EQ(truncate(path.c_str(), 100L * 1024 * 1024), 0);  // sparse: nothing written
         return path;
     },
     "^larger than 16 MB, more than any instrument document needs$"},
    {"a folder", [](const temporary_folder& folder) { return folder.path().string(); },
     "^is a folder, not a document$"},
    {"a named pipe nobody writes to",
     [](const temporary_folder& folder) {
         const std::string path = (folder.path() / "pipe.midnam").string();
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
     },
     "^is not a regular file$"},
    {"no such file", [](const temporary_folder& folder) { return (folder.path() / "absent.midnam").string(); },
     "^cannot be opened: No such file or directory$"},
    {"under a file", [](const temporary_folder& folder) { return folder.write("plain", "") + "/x.midnam"; },
     "^cannot be opened: Not a directory$"},
};

TEST(midnam_hostile, each_file_that_is_no_document_is_refused_in_one_line)
{
    temporary_folder folder;
    for (const hostile_file& hostile : HOSTILE_FILES) {
        SCOPED_TRACE(hostile.what);
        const std::string path = hostile.make(folder);
        std::string problem;
        EXPECT_FALSE(read_midnam_instrument(path, "", problem));
        EXPECT_TRUE(std::regex_search(problem, std::regex(hostile.problem_holds))) << problem;
        problem.clear();
        EXPECT_FALSE(read_midnam_entries(path, problem));
        EXPECT_TRUE(std::regex_search(problem, std::regex(hostile.problem_holds))) << problem;
    }
}

std::vector<std::string> installed_documents()
{
    glob_t found{};
    std::vector<std::string> paths;
    if (glob("/usr/share/ardour*/patchfiles/*.midnam", 0, nullptr, &found) == 0) {
        for (std::size_t index = 0; index < found.gl_pathc; ++index)
            paths.emplace_back(found.gl_pathv[index]);
    }
    globfree(&found);
    return paths;
}

// A problem with the names taken out, to count alike problems together.
std::string kind_of(const std::string& problem)
{
    return std::regex_replace(std::regex_replace(problem, std::regex("'[^']*'"), "'…'"), std::regex("[0-9]+"), "N");
}

TEST(midnam_installed, every_document_yields_tones_or_one_line)
{
    const std::vector<std::string> paths = installed_documents();
    if (paths.empty())
        GTEST_SKIP() << "no MIDNAM documents in /usr/share/ardour*/patchfiles (ardour-data)";
    std::size_t instruments_read = 0;
    std::size_t documents_read = 0;
    std::map<std::string, std::vector<std::string>> refused;  // kind of problem: the files
    std::map<std::string, std::vector<std::string>> partly;   // read, with parts left out
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string file = fs::path(path).filename().string();
        std::string problem;
        const auto entries = read_midnam_entries(path, problem);
        if (!entries) {
            EXPECT_FALSE(problem.empty());
            EXPECT_EQ(problem.find('\n'), std::string::npos);
            refused[kind_of(problem)].push_back(file);
            continue;
        }
        bool all_read = true;
        for (const instrument_entry& entry : *entries) {
            const auto read = read_midnam_instrument(path, entry.model, problem);
            if (!read) {
                EXPECT_FALSE(problem.empty());
                EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
                refused[kind_of(problem)].push_back(file + " (" + entry.model + ")");
                all_read = false;
                continue;
            }
            ++instruments_read;
            EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
            if (!problem.empty())
                partly[kind_of(problem)].push_back(file + " (" + entry.model + ")");
            EXPECT_EQ(read->model, entry.model);
            EXPECT_TRUE(std::any_of(read->channel_tones.begin(), read->channel_tones.end(),
                                    [](const auto& tones) { return tones && !tones->empty(); }));
        }
        documents_read += all_read ? 1 : 0;
    }
    std::cout << documents_read << " of " << paths.size() << " documents read whole, " << instruments_read
              << " instruments\n";
    for (const auto& [outcome, kinds] : {std::pair{"refused", &refused}, std::pair{"read, parts left out", &partly}}) {
        for (const auto& [kind, files] : *kinds) {
            std::cout << files.size() << " " << outcome << ": " << kind << ":";
            for (std::size_t index = 0; index < files.size() && index < 4; ++index)
                std::cout << " " << files[index];
            std::cout << (files.size() > 4 ? " ...\n" : "\n");
        }
    }
    RecordProperty("documents", static_cast<int>(paths.size()));
    RecordProperty("documents_read", static_cast<int>(documents_read));
    RecordProperty("instruments_read", static_cast<int>(instruments_read));
}

std::optional<instrument> installed(const std::string& file, const std::string& model = "")
{
    for (const std::string& path : installed_documents()) {
        if (fs::path(path).filename() == file) {
            std::string problem;
            auto result = read_midnam_instrument(path, model, problem);
            EXPECT_TRUE(result) << file << ": " << problem;
            return result;
        }
    }
    return std::nullopt;
}

TEST(midnam_installed, the_sc_88_pro_names_other_tones_on_its_drum_channel)
{
    const auto sc88 = installed("Roland_SC_88_Pro.midnam");
    if (!sc88)
        GTEST_SKIP() << "Roland_SC_88_Pro.midnam is not installed";
    EXPECT_EQ(sc88->maker, "Roland");
    ASSERT_NE(sc88->channel_tones[0], nullptr);
    ASSERT_NE(sc88->channel_tones[9], nullptr);
    EXPECT_NE(facts(sc88->channel_tones[0]), facts(sc88->channel_tones[9]));
    // Its first tones, as its patches' own commands select them.
    const std::vector<tone_fact> first = facts(sc88->channel_tones[0]);
    ASSERT_GE(first.size(), 2U);
    EXPECT_EQ(first[0], (tone_fact{0, 3, 0, "Piano 1"}));
    EXPECT_EQ(first[1], (tone_fact{8, 3, 0, "Piano 1w"}));
}

TEST(midnam_installed, the_jv_1080_selects_its_banks_by_both_controllers)
{
    const auto jv = installed("Roland_JV_1080.midnam");
    if (!jv)
        GTEST_SKIP() << "Roland_JV_1080.midnam is not installed";
    const std::vector<tone_fact> tones = facts(jv->channel_tones[0]);
    ASSERT_GE(tones.size(), 129U + 128U);
    EXPECT_EQ(tones[0], (tone_fact{80, 0, 0, "Symphonique"}));
    EXPECT_EQ(tones[1], (tone_fact{80, 0, 1, "Alternative"}));
    const auto preset_a = std::find_if(tones.begin(), tones.end(), [](const auto& tone) { return tone.msb == 81; });
    ASSERT_NE(preset_a, tones.end());
    EXPECT_EQ(*preset_a, (tone_fact{81, 0, 0, "64 Voice Piano"}));
    const auto preset_b = std::find_if(preset_a, tones.end(), [](const auto& tone) { return tone.lsb == 1; });
    ASSERT_NE(preset_b, tones.end());
    EXPECT_EQ(*preset_b, (tone_fact{81, 1, 0, "Dist Gtr 1"}));
}

TEST(midnam_installed, the_mt_32_names_nothing_on_channel_1_and_its_rhythm_on_10)
{
    const auto mt = installed("Roland_MT_32.midnam");
    if (!mt)
        GTEST_SKIP() << "Roland_MT_32.midnam is not installed";
    EXPECT_EQ(mt->channel_tones[0], nullptr);
    ASSERT_NE(mt->channel_tones[1], nullptr);
    EXPECT_EQ(mt->channel_tones[1]->front().name, "AcouPiano1");
    ASSERT_NE(mt->channel_tones[9], nullptr);
    EXPECT_NE(mt->channel_tones[9], mt->channel_tones[1]);
}

// Its drum bank's commands are controller 120 (All Sound Off), value 120, and controller 32,
// value 0: of them only the second is a bank select.
TEST(midnam_installed, the_generic_drum_bank_selects_no_bank_by_controller_120)
{
    const auto generic = installed("MIDI.midnam");
    if (!generic)
        GTEST_SKIP() << "MIDI.midnam is not installed";
    ASSERT_NE(generic->channel_tones[9], nullptr);
    ASSERT_FALSE(generic->channel_tones[9]->empty());
    for (const named_tone& tone : *generic->channel_tones[9]) {
        EXPECT_EQ(tone.bank_msb, -1) << tone.name;
        EXPECT_EQ(tone.bank_lsb, 0) << tone.name;
    }
}

}  // namespace
