#include "instrument/instrument_catalog.h"
#include "instrument/instrument_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Found by gtest's comparisons through the entry's own (the global) namespace.
static bool operator==(const instrument_entry& a, const instrument_entry& b)
{
    return a.maker == b.maker && a.model == b.model && a.file == b.file;
}

// Which installed instrument a name or a device means, and the catalog of them: found in
// folders that each test makes, kept in an index that a start trusts only while every document
// is as it was, and that is made again whenever it is damaged.

namespace {

const instrument_entry SC_88{"Roland", "SC-88", "/patches/Roland_SC_88.midnam"};
const instrument_entry SC_88_PRO{"Roland", "SC-88 Pro", "/patches/Roland_SC_88_Pro.midnam"};
const instrument_entry SC_88VL{"Roland", "SC-88VL", "/patches/Roland_SC_88VL.midnam"};
const instrument_entry JV_1080{"Roland", "JV-1080", "/patches/Roland_JV_1080.midnam"};
const instrument_entry JV_1080_AGAIN{"Roland", "JV-1080", "/home/me/instruments/JV-1080.midnam"};
const instrument_entry DIGITS_ONLY{"Lexicon", "300", "/patches/Lexicon_300.midnam"};
const instrument_entry GENERIC{"MMA", "Generic", "/patches/MIDI.midnam"};
const instrument_entry ROLAND_GS{"", "Roland GS", "/usr/share/vmpk/gmgsxg.ins"};
// A document that lists a model twice describes it once.
const instrument_entry SC_88_PRO_LISTED_TWICE = SC_88_PRO;

const std::vector<instrument_entry> ENTRIES{SC_88,   SC_88_PRO,   SC_88VL, JV_1080,   JV_1080_AGAIN,
                                            DIGITS_ONLY, GENERIC, ROLAND_GS, SC_88_PRO_LISTED_TWICE};

std::vector<std::string> files_of(const std::vector<instrument_entry>& entries)
{
    std::vector<std::string> files;
    for (const instrument_entry& entry : entries)
        files.push_back(entry.file);
    return files;
}

struct name_case {
    const char* name;
    std::vector<instrument_entry> meant;
};

TEST(instrument_matching, name_typed_finds_its_models)
{
    const name_case cases[] = {
        {"sc-88pro", {SC_88_PRO, SC_88_PRO_LISTED_TWICE}},
        {"SC88 PRO", {SC_88_PRO, SC_88_PRO_LISTED_TWICE}},
        {"roland sc88pro", {SC_88_PRO, SC_88_PRO_LISTED_TWICE}},
        {"Roland SC-88 Pro", {SC_88_PRO, SC_88_PRO_LISTED_TWICE}},
        // A whole model wins over the longer ones that hold it.
        {"sc-88", {SC_88}},
        {"roland-sc-88", {SC_88}},
        {"sc88v", {SC_88VL}},
        {"88", {SC_88, SC_88_PRO, SC_88VL, SC_88_PRO_LISTED_TWICE}},
        {"jv 1080", {JV_1080, JV_1080_AGAIN}},
        {"300", {DIGITS_ONLY}},
        {"gs", {ROLAND_GS}},
        {"roland gs", {ROLAND_GS}},
        {"generic", {GENERIC}},
        {"korg", {}},
        {"sc-88 pro mk2", {}},
        // Nothing of a name that is all punctuation is left to match.
        {"--", {}},
        {"", {}},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(files_of(instruments_matching(ENTRIES, c.name)), files_of(c.meant)) << c.name;
}

struct device_case {
    const char* device_name;
    std::vector<instrument_entry> meant;  // one: the entry; more: the rivals; none: no match
};

TEST(instrument_matching, device_name_names_its_model)
{
    const device_case cases[] = {
        {"SC-88 Pro:SC-88 Pro Part A", {SC_88_PRO}},  // holds SC-88 too, the shorter
        {"SC-88:SC-88 MIDI 1", {SC_88}},
        {"sc88pro", {SC_88_PRO}},
        {"SC-88VL MIDI 1", {SC_88VL}},
        {"system:midi_playback_1 (SC-88VL)", {SC_88VL}},
        // One model in two documents: no guess between them.
        {"system:JV-1080 MIDI 1", {JV_1080, JV_1080_AGAIN}},
        // Two models, neither holding the other.
        {"SC-88VL + SC-88 Pro", {SC_88_PRO, SC_88VL}},
        // Models only as whole words.
        {"ASC-88 Pro", {}},
        {"JV-10800", {}},
        {"UM-ONE:UM-ONE MIDI 1", {}},
        // Numbers and words that any device carries name no instrument.
        {"Lexicon 300 port 300", {}},
        {"Generic USB MIDI", {}},
        {"", {}},
    };
    for (const device_case& c : cases) {
        const device_model_match match = model_named_by_device(ENTRIES, c.device_name);
        if (c.meant.size() == 1) {
            ASSERT_TRUE(match.entry.has_value()) << c.device_name;
            EXPECT_EQ(*match.entry, c.meant.front()) << c.device_name;
            EXPECT_TRUE(match.rivals.empty()) << c.device_name;
        } else {
            EXPECT_FALSE(match.entry.has_value()) << c.device_name;
            std::vector<std::string> rivals = files_of(match.rivals);
            std::vector<std::string> expected = files_of(c.meant);
            std::sort(rivals.begin(), rivals.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(rivals, expected) << c.device_name;
        }
    }
}

TEST(instrument_index, text_read_back_gives_the_documents_written)
{
    indexed_document named;
    named.path = "/a folder/with\ttab\nand line\\feed.midnam";
    named.state = {18446744073709551615ULL, -1, -2, 18446744073709551615ULL, 2049};
    named.readable = true;
    named.entries = {{"Maker\twith tab", "Model\\n not a line feed\r\n", named.path}, {"", "Second", named.path}};
    indexed_document failed;
    failed.path = "/b.ins";
    failed.state = {0, 1700000000123456789, 1700000000987654321, 42, 0};

    const auto read = parse_index(index_text({named, failed}));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2U);
    EXPECT_EQ((*read)[0].path, named.path);
    EXPECT_EQ((*read)[0].state, named.state);
    EXPECT_TRUE((*read)[0].readable);
    ASSERT_EQ((*read)[0].entries.size(), 2U);
    EXPECT_EQ((*read)[0].entries[0], named.entries[0]);
    EXPECT_EQ((*read)[0].entries[1], named.entries[1]);
    EXPECT_EQ((*read)[1].path, failed.path);
    EXPECT_EQ((*read)[1].state, failed.state);
    EXPECT_FALSE((*read)[1].readable);
    EXPECT_TRUE((*read)[1].entries.empty());
    EXPECT_TRUE(parse_index(index_text({})).has_value());
}

// An index's text: its header, then these records.
const std::string INDEX_HEADER = "tonestep instrument index 2\n";

std::string document_line(const std::string& path, const char* readable = "read")
{
    return "document\t" + path + "\t10\t20\t30\t40\t50\t" + readable + "\n";
}

std::string model_lines(std::size_t count, const std::string& maker = "Roland")
{
    std::string lines;
    for (std::size_t at = 0; at < count; ++at)
        lines += "model\t" + maker + "\tM" + std::to_string(at) + "\n";
    return lines;
}

TEST(instrument_index, damaged_text_is_no_index)
{
    const std::string document = document_line("/a.midnam");
    const char* damaged[] = {
        "",
        "tonestep instrument index 1\n",  // the layout before, keyed on size and time alone
        "tonestep instrument index 3\n",
        "tonestep instrument index 2",  // cut before its end
        "\x89PNG\r\n",
    };
    for (const char* text : damaged)
        EXPECT_FALSE(parse_index(text).has_value()) << text;
    EXPECT_TRUE(parse_index(INDEX_HEADER + document + model_lines(2)).has_value());
    const std::string damaged_records[] = {
        "model\tRoland\tSC-88\n",  // before any document
        document + "model\tRoland\n",
        document + "model\tRoland\tSC-88\textra\n",
        document.substr(0, document.size() - 1),
        "document\t/a.midnam\t10\t20\tread\n",  // the layout before
        "document\t/a.midnam\t-10\t20\t30\t40\t50\tread\n",
        "document\t/a.midnam\t10\t20x\t30\t40\t50\tread\n",
        "document\t/a.midnam\t10\t20\t\t40\t50\tread\n",
        "document\t/a.midnam\t10\t20\t30\t-40\t50\tread\n",
        "document\t/a.midnam\t10\t20\t30\t40\t5O\tread\n",
        "document\t/a.midnam\t99999999999999999999\t20\t30\t40\t50\tread\n",
        "document\t/a.midnam\t\t20\t30\t40\t50\tread\n",
        "document\t\t10\t20\t30\t40\t50\tread\n",
        "document\t/a.midnam\t10\t20\t30\t40\t50\tmaybe\n",
        "document\t/a.midnam\t10\t20\t30\t40\t50\tread\textra\n",
        document_line("/a.midnam", "unreadable") + "model\tRoland\tSC-88\n",
        document + "model\tRoland\tSC-88\\x\n",
        document + "model\tRoland\tSC-88\\\n",
        document + "model\tRoland\tSC-88\r\n",
        document + "\n",
        document + "nonsense\n",
        document + "modelling\tRoland\tSC-88\n",
    };
    for (const std::string& records : damaged_records)
        EXPECT_FALSE(parse_index(INDEX_HEADER + records).has_value()) << records;
}

// What no index the catalog writes holds: a path, a maker or a model longer than any it keeps,
// more models to a document, or more entries or documents, than it lists.
TEST(instrument_index, index_past_a_bound_is_no_index)
{
    const std::string longest_path = "/" + std::string(4095, 'p');
    const auto documents = [](std::size_t count) {
        std::string lines;
        for (std::size_t at = 0; at < count; ++at)
            lines += document_line("/d" + std::to_string(at) + ".midnam", "unreadable");
        return lines;
    };
    const auto documents_of_models = [](std::size_t count, std::size_t models) {
        std::string lines;
        for (std::size_t at = 0; at < count; ++at)
            lines += document_line("/d" + std::to_string(at) + ".midnam") + model_lines(models);
        return lines;
    };
    struct bound_case {
        const char* what;
        std::string within;  // at the bound: an index
        std::string past;    // one past it: none
    };
    const std::vector<bound_case> cases = {
        {"a path's length", document_line(longest_path), document_line(longest_path + "p")},
        // Escaped, a path may take four bytes to each of its own.
        {"an escaped path's length", document_line("/" + [] {
             std::string escapes;
             for (int at = 0; at < 4095; ++at)
                 escapes += "\\x01";
             return escapes;
         }()),
         document_line("/" + std::string(4096, 'p'))},
        {"a maker's length", document_line("/a.midnam") + model_lines(1, std::string(255, 'm')),
         document_line("/a.midnam") + model_lines(1, std::string(256, 'm'))},
        {"a model's length", document_line("/a.midnam") + "model\tRoland\t" + std::string(255, 'm') + "\n",
         document_line("/a.midnam") + "model\tRoland\t" + std::string(256, 'm') + "\n"},
        {"models to a document", document_line("/a.midnam") + model_lines(1024),
         document_line("/a.midnam") + model_lines(1025)},
        {"entries", documents_of_models(16, 1024), documents_of_models(16, 1024) + document_line("/e.midnam") +
                                                         model_lines(1)},
        {"documents", documents(16384), documents(16385)},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(parse_index(INDEX_HEADER + c.within).has_value());
        EXPECT_FALSE(parse_index(INDEX_HEADER + c.past).has_value());
    }
}

// A folder of instrument documents, made by the test, that goes away with it.
class instrument_folders_test : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "instrument_catalog_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "patches");
        std::filesystem::create_directories(root / "mine");
        index_file = (root / "cache" / "tonestep" / "instruments.index").string();
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    static std::string midnam(const std::string& maker, const std::vector<std::string>& models)
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MIDINameDocument>\n  <MasterDeviceNames>\n"
                           "    <Manufacturer>" + maker + "</Manufacturer>\n";
        for (const std::string& model : models)
            text += "    <Model>" + model + "</Model>\n";
        text += "    <CustomDeviceMode Name=\"Default\">\n      <ChannelNameSetAssignments>\n"
                "        <ChannelNameSetAssign Channel=\"1\" NameSet=\"Tones\"/>\n"
                "      </ChannelNameSetAssignments>\n    </CustomDeviceMode>\n"
                "    <ChannelNameSet Name=\"Tones\">\n      <AvailableForChannels>\n"
                "        <AvailableChannel Channel=\"1\" Available=\"true\"/>\n      </AvailableForChannels>\n"
                "      <PatchBank Name=\"Preset\">\n        <PatchNameList>\n"
                "          <Patch Number=\"1\" Name=\"Piano\" ProgramChange=\"0\"/>\n"
                "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n"
                "  </MasterDeviceNames>\n</MIDINameDocument>\n";
        return text;
    }

    void write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        ASSERT_TRUE(file.good()) << path;
    }

    // Writes a file's new text at the size it had, and puts its modification time back to the
    // nanosecond, as `touch -d` can: only the inode's change time then tells that it changed.
    void rewrite_with_time_put_back(const std::filesystem::path& path, const std::string& text)
    {
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        ASSERT_EQ(static_cast<off_t>(text.size()), before.st_size);
        write(path, text);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::vector<std::string> models() const
    {
        std::vector<std::string> found;
        for (const instrument_entry& entry : instruments_in(folders(), index_file))
            found.push_back(entry.maker.str() + "|" + entry.model + "|" + entry.file.str());
        return found;
    }

    // The index file as it stands: when it is the same file as before, nothing was read again,
    // since a start that reads a document writes the index anew, beside it, then over it.
    ino_t index_inode() const
    {
        struct stat status {};
        return stat(index_file.c_str(), &status) == 0 ? status.st_ino : 0;
    }

    std::vector<std::string> folders() const { return {(root / "patches").string(), (root / "mine").string()}; }
    std::string in(const char* folder, const char* name) const { return (root / folder / name).string(); }

    std::filesystem::path root;
    std::string index_file;
};

TEST_F(instrument_folders_test, documents_are_listed_by_maker_and_model)
{
    write(root / "patches" / "b.midnam", midnam("yamaha", {"MU80"}));
    write(root / "patches" / "a.midnam", midnam("Roland", {"SC-88 Pro", "SC-88", "SC-88"}));
    write(root / "mine" / "c.MIDNAM", midnam("Roland", {"JV-1080"}));
    write(root / "mine" / "broken.midnam", "<MIDINameDocument><MasterDeviceNames>");
    write(root / "mine" / "notes.txt", midnam("Korg", {"Triton"}));
    std::filesystem::create_directories(root / "mine" / "folder.midnam");

    const std::vector<std::string> expected{
        "Roland|JV-1080|" + in("mine", "c.MIDNAM"),
        "Roland|SC-88|" + in("patches", "a.midnam"),
        "Roland|SC-88 Pro|" + in("patches", "a.midnam"),
        "yamaha|MU80|" + in("patches", "b.midnam"),
    };
    EXPECT_EQ(models(), expected);
    EXPECT_TRUE(std::filesystem::is_regular_file(index_file));
    EXPECT_EQ(models(), expected);  // from the index
}

TEST_F(instrument_folders_test, index_is_trusted_only_while_each_document_is_unchanged)
{
    const auto document = root / "patches" / "a.midnam";
    write(document, midnam("Roland", {"JV-1080"}));
    write(root / "patches" / "b.midnam", midnam("Korg", {"Triton"}));
    EXPECT_EQ(models().front(), "Korg|Triton|" + in("patches", "b.midnam"));

    // Unchanged: the index's word is taken, and no document read again.
    const ino_t made = index_inode();
    EXPECT_EQ(models().back(), "Roland|JV-1080|" + document.string());
    EXPECT_EQ(index_inode(), made);

    // The same size, its modification time put back: read again all the same.
    rewrite_with_time_put_back(document, midnam("Roland", {"JV-2080"}));
    EXPECT_EQ(models().back(), "Roland|JV-2080|" + document.string());

    // Written again as a person would: read again.
    write(document, midnam("Roland", {"JV-3080"}));
    struct stat status {};
    ASSERT_EQ(stat(document.c_str(), &status), 0);
    const timespec later[2] = {status.st_atim, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, document.c_str(), later, 0), 0);
    EXPECT_EQ(models().back(), "Roland|JV-3080|" + document.string());

    // Gone, and come: the list follows.
    std::filesystem::remove(root / "patches" / "b.midnam");
    write(root / "mine" / "d.midnam", midnam("Alesis", {"QS8"}));
    const std::vector<std::string> expected{"Alesis|QS8|" + in("mine", "d.midnam"),
                                            "Roland|JV-3080|" + document.string()};
    EXPECT_EQ(models(), expected);
}

TEST_F(instrument_folders_test, unreadable_document_is_remembered_as_such)
{
    const auto document = root / "patches" / "a.midnam";
    const std::string good = midnam("Roland", {"JV-1080"});
    write(document, std::string(good.size(), '<'));
    EXPECT_TRUE(models().empty());
    // Not read again while it is as it was when it failed.
    const ino_t made = index_inode();
    EXPECT_TRUE(models().empty());
    EXPECT_EQ(index_inode(), made);
    // Mended at the same size, its modification time put back: read again.
    rewrite_with_time_put_back(document, good);
    EXPECT_EQ(models().size(), 1U);
}

TEST_F(instrument_folders_test, damaged_or_hostile_index_is_made_again)
{
    write(root / "patches" / "a.midnam", midnam("Roland", {"JV-1080"}));
    const std::vector<std::string> expected = models();
    ASSERT_EQ(expected.size(), 1U);
    const std::string a = in("patches", "a.midnam");
    const std::string hostile[] = {
        "",
        std::string(100000, '\0'),
        INDEX_HEADER + document_line(a) + "model\tEvil\t\x1b]0;owned\x07\n",
        INDEX_HEADER + "document\t" + a + "\t99999999999999999999999\t2\t3\t4\t5\tread\n",
        INDEX_HEADER + "model\tRoland\tJV-1080\n",
        // As the layout before wrote it, keyed on the size and time alone.
        "tonestep instrument index 1\ndocument\t" + a + "\t1\t2\tread\nmodel\tEvil\tModel\n",
        // Past a bound.
        INDEX_HEADER + document_line(a) + model_lines(1025),
    };
    for (const std::string& text : hostile) {
        write(index_file, text);
        EXPECT_EQ(models(), expected);
        std::ifstream rewritten(index_file, std::ios::binary);
        const std::string now{std::istreambuf_iterator<char>(rewritten), std::istreambuf_iterator<char>()};
        ASSERT_TRUE(parse_index(now).has_value()) << "not made again after: " << text.substr(0, 40);
    }
    // A named pipe where the index was: never waited on.
    std::filesystem::remove(index_file);
    ASSERT_EQ(mkfifo(index_file.c_str(), 0600), 0);
    EXPECT_EQ(models(), expected);
    EXPECT_TRUE(std::filesystem::is_regular_file(index_file));
}

TEST_F(instrument_folders_test, documents_past_the_catalogs_bounds_are_left_out_in_one_line)
{
    // 17 documents of 1,024 models: the last would take the catalog past 16,384.
    for (int document = 0; document < 17; ++document) {
        std::vector<std::string> models;
        for (int model = 0; model < 1024; ++model)
            models.push_back(
                std::string("D").append(std::to_string(document)).append("-").append(std::to_string(model)));
        const std::string file =
            std::string(document < 10 ? "d0" : "d").append(std::to_string(document)).append(".midnam");
        write(root / "patches" / file, midnam("Maker", models));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(models().size(), 16384U);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tonestep: " + in("patches", "d16.midnam") +
                  ": left out of the catalog: its 1024 instruments would take it past 16384\n");
    // Remembered as left out: the index holds no more than it may, and is taken as it is.
    const ino_t made = index_inode();
    testing::internal::CaptureStderr();
    EXPECT_EQ(models().size(), 16384U);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(index_inode(), made);
}

TEST_F(instrument_folders_test, document_whose_path_is_too_long_is_left_out_in_one_line)
{
    // A folder whose own path is just short enough to open, and in it one name that takes the
    // path past 4,096 bytes and one that does not.
    std::filesystem::path deep = root / "mine";
    while (deep.string().size() < 4096 - 300)
        deep /= std::string(250, 'f');
    deep /= std::string(4096 - 40 - deep.string().size(), 'g');
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    const int folder = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const std::string document = midnam("Roland", {"JV-1080"});
    for (const std::string& name : {std::string(60, 'n') + ".midnam", std::string("short.midnam")}) {
        const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, document.data(), document.size()), static_cast<ssize_t>(document.size()));
        close(file);
    }
    close(folder);
    testing::internal::CaptureStderr();
    const std::vector<instrument_entry> entries = instruments_in({deep.string()}, index_file);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries.front().file, deep.string() + "/short.midnam");
    EXPECT_EQ(told, "tonestep: a document in " + deep.string() + " is left out: its path of " +
                        std::to_string(deep.string().size() + 68) + " bytes is longer than 4096\n");
    std::filesystem::remove_all(root / "mine");
}

TEST_F(instrument_folders_test, index_that_cannot_be_written_only_costs_time)
{
    write(root / "patches" / "a.midnam", midnam("Roland", {"JV-1080"}));
    write(root / "cache", "a file where the cache folder would be");
    EXPECT_EQ(models().size(), 1U);
    EXPECT_EQ(models().size(), 1U);
    index_file.clear();  // no cache folder at all
    EXPECT_EQ(models().size(), 1U);
}

TEST_F(instrument_folders_test, latest_ardour_version_is_looked_in_first_and_its_copy_taken)
{
    const auto share = root / "share";
    for (const char* version : {"ardour7", "ardour10", "ardour8", "ardour99999999999999999999999"})
        std::filesystem::create_directories(share / version / "patchfiles");
    std::filesystem::create_directories(share / "ardour9");  // no patch files
    std::filesystem::create_directories(share / "tonestep");
    const std::vector<std::string> folders = ardour_patch_folders(share.string());
    const std::vector<std::string> expected{(share / "ardour99999999999999999999999/patchfiles").string(),
                                            (share / "ardour10/patchfiles").string(),
                                            (share / "ardour8/patchfiles").string(),
                                            (share / "ardour7/patchfiles").string()};
    EXPECT_EQ(folders, expected);
    EXPECT_TRUE(ardour_patch_folders((root / "nowhere").string()).empty());

    write(share / "ardour7/patchfiles/Roland_JV_1080.midnam", midnam("Roland", {"JV-1080"}));
    write(share / "ardour8/patchfiles/Roland_JV_1080.midnam", midnam("Roland", {"JV-1080"}));
    const std::vector<instrument_entry> entries = instruments_in(folders, index_file);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries.front().file, (share / "ardour8/patchfiles/Roland_JV_1080.midnam").string());
}

TEST(instrument_folders, data_home_is_taken_from_the_environment)
{
    const char* saved_data_home = std::getenv("XDG_DATA_HOME");
    const std::string saved = saved_data_home != nullptr ? saved_data_home : "";
    const char* home = std::getenv("HOME");

    setenv("XDG_DATA_HOME", "/somewhere/data", 1);
    std::vector<std::string> folders = instrument_folders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/somewhere/data/tonestep/instruments"), folders.end());
    EXPECT_EQ(folders.back(), "/usr/share/vmpk");
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/share/tonestep/instruments"), folders.end());

    // A relative path is no base directory: the default is taken.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    folders = instrument_folders();
    if (home != nullptr) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), std::string{home} + "/.local/share/tonestep/instruments"),
                  folders.end());
    }
    for (const std::string& folder : folders)
        EXPECT_EQ(folder.find("relative"), std::string::npos) << folder;

    if (saved_data_home != nullptr)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
