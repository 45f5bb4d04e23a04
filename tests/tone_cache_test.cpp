/*
 * Checks that an instrument read from its document once is taken from a cache file afterwards, and
 * that the cache never alters the result. Readers that count their calls are handed to the cache,
 * so documents_read tells whether a result came from the document or from the cache. Most tests
 * read the document directly for the expected instrument, go through the cache, and compare both.
 * They cover documents that change, cache files that are damaged or at their size limits, places
 * where no cache can be written, and documents that are refused.
 */
#include "instrument/cakewalk_instruments.h"
#include "instrument/midnam_document.h"
#include "instrument/tone_cache.h"

#include "fixtures/midnam_documents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// How often a document was read rather than taken from the cache.
int documents_read = 0;

// Has the signature of a document_reader, so it can be handed to the cache in place of the real
// one. It counts before it reads, so a document that is refused counts too.
std::optional<instrument> counted_midnam(const std::string& path, const std::string& model, std::string& problem)
{
    ++documents_read;
    return read_midnam_instrument(path, model, problem);
}

// Shares its counter with the reader above, so a test that uses both has to set it back to 0
// between them.
std::optional<instrument> counted_cakewalk(const std::string& path, const std::string& model, std::string& problem)
{
    ++documents_read;
    return read_cakewalk_instrument(path, model, problem);
}

// Variation takes over Capital's list and replaces program 1 alone. Mini GS and Mini Drums have
// the same two Patch lines and differ by the Drum line, so whatever differs between their tones
// comes from that line.
constexpr const char* SMALL_CAKEWALK_FILE = ".Patch Names\r\n"
                                            "[Capital]\r\n"
                                            "0=Piano 1\r\n"
                                            "1=Piano 2\r\n"
                                            "[Variation]\r\n"
                                            "BasedOn=Capital\r\n"
                                            "1=Piano 2w\r\n"
                                            ".Instrument Definitions\r\n"
                                            "[Mini GS]\r\n"
                                            "Patch[0]=Capital\r\n"
                                            "Patch[128]=Variation\r\n"
                                            "[Other]\r\n"
                                            "Patch[0]=Capital\r\n"
                                            "[Mini Drums]\r\n"
                                            "Patch[0]=Capital\r\n"
                                            "Patch[128]=Variation\r\n"
                                            "Drum[128,*]=1\r\n";

// Both name the same tones on every channel, and share a list between the same channels.
void expect_same(const instrument& expected, const instrument& actual)
{
    EXPECT_EQ(expected.maker, actual.maker);
    EXPECT_EQ(expected.model, actual.model);
    EXPECT_EQ(expected.file, actual.file);
    for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const auto& want = expected.channel_tones[channel];
        const auto& got = actual.channel_tones[channel];
        // A channel without tones has to be so on both sides. Past this check testing want is
        // enough, as got is then null or set along with it.
        ASSERT_EQ(want == nullptr, got == nullptr) << "channel " << channel + 1;
        if (!want)
            continue;
        // Has to stop here on a difference, since the loop reads both lists by the same index.
        ASSERT_EQ(want->size(), got->size()) << "channel " << channel + 1;
        for (std::size_t i = 0; i < want->size(); ++i) {
            const named_tone& a = (*want)[i];
            const named_tone& b = (*got)[i];
            EXPECT_EQ(std::tie(a.bank_msb, a.bank_lsb, a.program, a.channel, a.name),
                      std::tie(b.bank_msb, b.bank_lsb, b.program, b.channel, b.name))
                << "channel " << channel + 1 << ", tone " << i;
        }
        // Compares the pointers and not the tones. If channels 1 and 2 share one list in the
        // document's instrument, they must in the cached one as well; two equal copies would pass
        // every check above and fail here.
        for (std::size_t other = 0; other < channel; ++other)
            EXPECT_EQ(want == expected.channel_tones[other], got == actual.channel_tones[other])
                << "channels " << other + 1 << " and " << channel + 1;
    }
}

// Keeps the document and the cache under one temporary folder. The helpers work on the present
// values of document and folder, so a test that needs another file or cache place sets these
// first.
class tone_cache_test : public testing::Test {
protected:
    void SetUp() override
    {
        // A std::string because mkdtemp writes the name it chose over the X's.
        std::string pattern = (std::filesystem::temp_directory_path() / "tone_cache_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Neither of these two folders is made here, so the cache has to make both before it can
        // write.
        folder = (root / "cache" / "tonestep").string();
        document = (root / "banks.midnam").string();
        // The counter outlives each test, so it has to be cleared for the next.
        documents_read = 0;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Writes over a file in place. A document that is written again is still the same file, so a
    // change has to show in its size or times.
    static void write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        ASSERT_TRUE(file.good()) << path;
    }

    // Gives an empty string when the file cannot be opened.
    static std::string text_of(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // The call under test. Its reader counts by default, and is called when the cache has nothing
    // that can be used.
    std::optional<instrument> through_cache(const std::string& model, std::string& problem,
                                            document_reader read = counted_midnam)
    {
        return read_through_tone_cache(document, model, folder, read, problem);
    }

    // Reads past the cache and, by default, past the counter, so a test can get its expected
    // result at any point without upsetting documents_read.
    std::optional<instrument> from_document(const std::string& model, std::string& problem,
                                            document_reader read = read_midnam_instrument)
    {
        return read(document, model, problem);
    }

    // The key is taken from the document as it stands on disk, so write the document before
    // asking. Without a key the answer is an empty string.
    std::string cache_file(const std::string& model) const
    {
        const auto key = tone_cache_key_of(document, model);
        return key ? tone_cache_file(folder, *key) : "";
    }

    std::filesystem::path root;
    std::string folder;
    std::string document;
};

struct document_case {
    const char* file;
    std::string text;
    const char* model;
    // This and read_uncounted have to be readers of the same format, or the expected instrument is
    // not the one the cache was given.
    document_reader read;
    document_reader read_uncounted;
};

TEST_F(tone_cache_test, unchanged_document_is_taken_from_the_cache_as_it_reads)
{
    // A missing channel and shared sets (the rhythm part), shared lists and two models (the
    // banks), sets by availability, and a Cakewalk file of two instruments.
    const std::vector<document_case> cases = {
        {"banks.midnam", test_midnam::banks_document(), "", counted_midnam, read_midnam_instrument},
        {"banks.midnam", test_midnam::banks_document(), "TX-1 Rack", counted_midnam, read_midnam_instrument},
        {"rhythm.midnam", test_midnam::rhythm_part_document(), "", counted_midnam, read_midnam_instrument},
        {"available.midnam", test_midnam::availability_document(), "", counted_midnam, read_midnam_instrument},
        {"mini.ins", SMALL_CAKEWALK_FILE, "Mini GS", counted_cakewalk, read_cakewalk_instrument},
        // Drum kits, on the percussion channel.
        {"mini.ins", SMALL_CAKEWALK_FILE, "Mini Drums", counted_cakewalk, read_cakewalk_instrument},
    };
    for (const document_case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.model);
        // Two file names occur more than once in the table. Those rows ask for different models,
        // so an earlier row's cache cannot answer for them.
        document = (root / c.file).string();
        write(document, c.text);
        std::string expected_warning;
        const auto expected = from_document(c.model, expected_warning, c.read_uncounted);
        ASSERT_TRUE(expected.has_value()) << expected_warning;

        // Set to 0 after the direct read, so the count covers the three runs below: the first
        // reads the document, the other two must not.
        documents_read = 0;
        for (int run = 0; run < 3; ++run) {
            // Starts as something no reader says. A run from the cache that forgot to set the
            // warning would leave this text and fail, even where the expected warning is empty.
            std::string warning = "not told";
            const auto read = through_cache(c.model, warning, c.read);
            ASSERT_TRUE(read.has_value());
            expect_same(*expected, *read);
            EXPECT_EQ(expected_warning, warning);
        }
        EXPECT_EQ(documents_read, 1);
        EXPECT_TRUE(std::filesystem::is_regular_file(cache_file(c.model)));
    }
}

TEST_F(tone_cache_test, each_model_of_a_document_is_kept_apart)
{
    write(document, test_midnam::banks_document());
    std::string problem;
    ASSERT_TRUE(through_cache("TX-1", problem).has_value());
    const auto rack = through_cache("TX-1 Rack", problem);
    ASSERT_TRUE(rack.has_value());
    EXPECT_EQ(rack->model, "TX-1 Rack");
    // Taken from the cache, which brings the count to 2 and not 3. Had the second model been
    // written over the first, the document would be read once more here.
    EXPECT_EQ(through_cache("TX-1", problem)->model, "TX-1");
    EXPECT_EQ(documents_read, 2);
}

TEST_F(tone_cache_test, changed_document_is_read_again)
{
    const std::string original = test_midnam::banks_document();
    struct change {
        const char* what;
        std::string text;  // the document's new text
        bool time_kept;    // its modification time set back as it was
    };
    // The second change swaps one letter and puts the modification time back, so size and time are
    // as they were and the file's change time is left to give it away; utimensat cannot set that
    // one. The third changes no byte but is still expected to be read again, as the cache goes by
    // the file's state and not by its contents.
    const std::vector<change> changes = {
        {"grown", original + "\n", false},
        {"same size, same time", [&] {
             std::string text = original;
             text.replace(text.find("\"Grand\""), 7, "\"Grank\"");
             return text;
         }(), true},
        {"touched only", original, false},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        // The round before left another text in the document, so the original is put back and
        // cached before each change.
        write(document, original);
        std::string problem;
        ASSERT_TRUE(through_cache("", problem).has_value());

        struct stat before {};
        ASSERT_EQ(stat(document.c_str(), &before), 0);
        write(document, c.text);
        // A time that differs from the one written, even on a file system of coarse times.
        timespec times[2] = {before.st_atim, before.st_mtim};
        // Ten seconds are added to the time from before the write, not to the present one, so the
        // times differ for certain.
        if (!c.time_kept)
            times[1].tv_sec += 10;
        // Has to follow the write, which sets a modification time of its own.
        ASSERT_EQ(utimensat(AT_FDCWD, document.c_str(), times, 0), 0);

        documents_read = 0;
        const auto read = through_cache("", problem);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(documents_read, 1);
        const auto expected = from_document("", problem);
        expect_same(*expected, *read);
    }
}

// One way to spoil a cache file. make gets the valid text, the document's key and its instrument,
// and returns the text to put in the file's place; a row uses whichever of them it needs.
struct damage {
    const char* what;
    std::function<std::string(const std::string& cache, const tone_cache_key& key, const instrument& read)> make;
};

// Replaces the first occurrence and leaves later ones. Text that is not found fails the test,
// since the cache would otherwise stay valid and the row would check nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        ADD_FAILURE() << "'" << from << "' is not in the cache";
    else
        text.replace(at, from.size(), to);
    return text;
}

// The cache written for another key, as a stale or misplaced one would be.
damage for_another(const char* what, std::function<void(tone_cache_key&)> change)
{
    // Captured by copy because the returned function is called long after this one has ended. The
    // text it makes is well formed throughout, so the key is what the cache has to refuse it for.
    return {what, [=](const std::string&, const tone_cache_key& key, const instrument& read) {
                tone_cache_key other = key;
                change(other);
                return tone_cache_text(other, read, "");
            }};
}

// The first tone of banks_document, as the cache writes it.
constexpr const char* FIRST_TONE = "tone\t81\t-1\t0\t-1\tGrand\n";

// Tones that are valid one by one, with programs going round from 0 to 127, so that nothing but
// their number can make a cache unacceptable.
std::string many_tones(int count)
{
    std::string tones;
    for (int at = 0; at < count; ++at)
        tones += "tone\t0\t0\t" + std::to_string(at % 128) + "\t-1\tT\n";
    return tones;
}

// Replaces the whole line with its line feed, so the new line has to bring its own. A line without
// one would run into the next and spoil more than was meant.
damage first_tone_as(const char* what, std::string line)
{
    return {what, [=](const std::string& cache, const tone_cache_key&, const instrument&) {
                return replaced(cache, FIRST_TONE, line);
            }};
}

// For spoiling any other part of the file. The text in from has to be long enough that its first
// occurrence is the one meant.
damage changed(const char* what, std::string from, std::string to)
{
    return {what, [=](const std::string& cache, const tone_cache_key&, const instrument&) {
                return replaced(cache, from, to);
            }};
}

TEST_F(tone_cache_test, damaged_or_hostile_cache_gives_the_documents_own_result)
{
    // Each row is made from the valid text and carries one kind of damage. A tone line holds the
    // two bank numbers, the program, the channel and the name, with -1 for a number that is not
    // given. That is why -1 is accepted in a bank and -2 is not, and why 128 is too high for a
    // program.
    const std::vector<damage> damages = {
        {"empty", [](const std::string&, const tone_cache_key&, const instrument&) { return std::string(); }},
        {"cut in half",
         [](const std::string& cache, const tone_cache_key&, const instrument&) { return cache.substr(0, cache.size() / 2); }},
        {"last line feed missing",
         [](const std::string& cache, const tone_cache_key&, const instrument&) { return cache.substr(0, cache.size() - 1); }},
        {"binary", [](const std::string&, const tone_cache_key&, const instrument&) { return std::string("\0\xff\n\x01", 4); }},
        changed("another layout", "tonestep tones 2\n", "tonestep tones 1\n"),
        for_another("another document", [](tone_cache_key& key) { key.path += "x"; }),
        for_another("another model", [](tone_cache_key& key) { key.model = "TX-1 Rack"; }),
        for_another("another size", [](tone_cache_key& key) { ++key.state.size; }),
        for_another("another modification time", [](tone_cache_key& key) { --key.state.modified_ns; }),
        for_another("another change time", [](tone_cache_key& key) { ++key.state.changed_ns; }),
        for_another("another file", [](tone_cache_key& key) { ++key.state.inode; }),
        first_tone_as("program 128", "tone\t81\t-1\t128\t-1\tGrand\n"),
        first_tone_as("bank 200", "tone\t200\t-1\t0\t-1\tGrand\n"),
        first_tone_as("bank -2", "tone\t81\t-2\t0\t-1\tGrand\n"),
        first_tone_as("channel 16", "tone\t81\t-1\t0\t16\tGrand\n"),
        // No document names a channel of its own for a tone but the percussion channel's drum kits.
        first_tone_as("a channel of its own", "tone\t81\t-1\t0\t15\tGrand\n"),
        first_tone_as("channel 9 of its own", "tone\t81\t-1\t0\t8\tGrand\n"),
        first_tone_as("channel 1 of its own", "tone\t81\t-1\t0\t0\tGrand\n"),
        first_tone_as("a number past any integer", "tone\t81\t-1\t99999999999999999999\t-1\tGrand\n"),
        first_tone_as("a number spelled otherwise", "tone\t81\t-1\t00\t-1\tGrand\n"),
        first_tone_as("a number with a sign", "tone\t+81\t-1\t0\t-1\tGrand\n"),
        first_tone_as("a name with a control character", "tone\t81\t-1\t0\t-1\tGr\x1b[2Jand\n"),
        first_tone_as("a name with a line feed", "tone\t81\t-1\t0\t-1\tGr\nand\n"),
        first_tone_as("an unknown escape", "tone\t81\t-1\t0\t-1\tGr\\qand\n"),
        first_tone_as("an escaped tab spelled as a byte", "tone\t81\t-1\t0\t-1\tGr\\x09and\n"),
        first_tone_as("a field missing", "tone\t81\t-1\t0\tGrand\n"),
        first_tone_as("a field too many", "tone\t81\t-1\t0\t-1\tGrand\tmore\n"),
        first_tone_as("a line of nothing", "\n"),
        changed("a tone before any list", "warning\t\n", "warning\t\ntone\t0\t0\t0\t-1\tX\n"),
        changed("a list no channel uses", "channels\t", "list\nchannels\t"),
        changed("a hundred thousand lists", "channels\t", [] {
            // 100,000 empty lists, each of them a valid line, placed before the line that says
            // which list a channel uses.
            std::string lists;
            for (int i = 0; i < 100'000; ++i)
                lists += "list\n";
            return lists + "channels\t";
        }()),
        first_tone_as("a tone of a million fields", "tone" + std::string(1'000'000, '\t') + "\n"),
        {"a line after the channels",
         [](const std::string& cache, const tone_cache_key&, const instrument&) { return cache + "list\n"; }},
        changed("a channel's list out of range", "channels\t0", "channels\t7"),
        changed("lists used out of order", "channels\t0", "channels\t1"),
        changed("a channel missing", "channels\t0\t", "channels\t"),
        changed("the instrument line missing", "instrument\t", "instrumental\t"),
        changed("the warning line missing", "warning\t\n", ""),
        // Past the readers' bounds: no reader made it.
        first_tone_as("a name longer than a tone's", "tone\t81\t-1\t0\t-1\t" + std::string(256, 'n') + "\n"),
        first_tone_as("a name of escapes longer than a tone's", "tone\t81\t-1\t0\t-1\t" + [] {
            // Four characters of text for one byte of name. After unescaping, 256 bytes are left,
            // one more than the 255 that a cache may hold; the row checks that names written in
            // escapes meet the same limit.
            std::string escapes;
            for (int at = 0; at < 256; ++at)
                escapes += "\\x01";
            return escapes;
        }() + "\n"),
        changed("a maker's name too long", "instrument\tTest Maker", "instrument\t" + std::string(256, 'm')),
        changed("a model's name too long", "\tTX-1\nwarning", "\t" + std::string(256, 'M') + "\nwarning"),
        changed("a warning too long", "warning\t\n", "warning\t" + std::string(4097, 'w') + "\n"),
        // banks_document names 7 tones: with these, one more than an instrument is read with.
        first_tone_as("more tones than an instrument is read with", FIRST_TONE + many_tones(65536 - 6)),
    };
    write(document, test_midnam::banks_document());
    std::string expected_warning;
    const auto expected = from_document("", expected_warning);
    ASSERT_TRUE(expected.has_value());
    // Taken while the document is as it will stay for the whole test. The rows for another key
    // change one part of this one each.
    const auto key = tone_cache_key_of(document, "");
    ASSERT_TRUE(key.has_value());
    std::string problem;
    ASSERT_TRUE(through_cache("", problem).has_value());
    const std::string file = cache_file("");
    // Kept to build every damage from, and to compare with the file written after it. The document
    // does not change, so the cache made again has to be the same byte for byte.
    const std::string valid = text_of(file);
    // Many rows replace this line. Should the layout change, the test stops here with the cache
    // shown, instead of failing row after row.
    ASSERT_NE(valid.find(FIRST_TONE), std::string::npos) << valid;

    for (const damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Written over the cache file itself, so the next call meets the damage where it expects
        // its own file.
        write(file, d.make(valid, *key, *expected));
        documents_read = 0;
        std::string warning;
        const auto read = through_cache("", warning);
        ASSERT_TRUE(read.has_value());
        expect_same(*expected, *read);
        EXPECT_EQ(expected_warning, warning);
        // Once: 0 would mean that the damaged cache was believed.
        EXPECT_EQ(documents_read, 1);
        // Made again: the next start takes it.
        EXPECT_EQ(text_of(file), valid);
    }
}

// What is a cache at the bounds is one: the damages above past them are so by their bound alone.
TEST_F(tone_cache_test, cache_at_the_readers_bounds_is_taken)
{
    write(document, test_midnam::banks_document());
    std::string problem;
    ASSERT_TRUE(through_cache("", problem).has_value());
    const std::string file = cache_file("");
    const std::string valid = text_of(file);
    // The longest names, 255 bytes, and the most tones: the document has 7, and 65,529 more make
    // 65,536. The rows above go one past each of these, with 256 bytes and 65,537 tones.
    const std::string at_bounds[] = {
        replaced(valid, FIRST_TONE, "tone\t81\t-1\t0\t-1\t" + std::string(255, 'n') + "\n"),
        replaced(valid, "instrument\tTest Maker\tTX-1", "instrument\t" + std::string(255, 'm') + "\t" + std::string(255, 'M')),
        replaced(valid, FIRST_TONE, FIRST_TONE + many_tones(65536 - 7)),
    };
    const auto key = tone_cache_key_of(document, "");
    ASSERT_TRUE(key.has_value());
    for (const std::string& text : at_bounds) {
        std::string warning;
        // Parsed directly, without a file, so a refusal is seen as such and not hidden by the
        // document being read in its place. The message shows 200 characters because the last of
        // these texts has 65,536 lines of tones.
        EXPECT_TRUE(parse_tone_cache(text, *key, warning).has_value()) << text.substr(0, 200);
    }
}

TEST_F(tone_cache_test, what_stands_in_the_cache_files_place_is_passed_over)
{
    write(document, test_midnam::banks_document());
    std::string problem;
    const auto expected = from_document("", problem);
    ASSERT_TRUE(expected.has_value());
    const std::string file = cache_file("");
    // No run has been made yet, so the folder that is to hold these things does not exist.
    std::filesystem::create_directories(folder);

    // Three things that are not a regular cache file. Opening a named pipe to read normally waits
    // for a writer, so a cache that simply opened it would hang here.
    const std::vector<std::pair<const char*, std::function<void()>>> places = {
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"a named pipe no one writes to", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(root / "nowhere", file); }},
    };
    for (const auto& [what, make] : places) {
        SCOPED_TRACE(what);
        // Clears away whatever the last round left, be it the thing placed there or a cache
        // written instead of it; the next one could not be made otherwise.
        std::filesystem::remove_all(file);
        make();
        documents_read = 0;
        const auto read = through_cache("", problem);
        ASSERT_TRUE(read.has_value());
        expect_same(*expected, *read);
        EXPECT_EQ(documents_read, 1);
    }
}

TEST_F(tone_cache_test, cache_folder_that_cannot_be_made_only_costs_time)
{
    write(document, test_midnam::banks_document());
    write(root / "a file", "");
    // Lies beneath a regular file, so no folder can ever be made there, whatever rights the test
    // runs with.
    folder = (root / "a file" / "tonestep").string();
    std::string problem;
    const auto expected = from_document("", problem);
    ASSERT_TRUE(expected.has_value());
    for (int run = 0; run < 2; ++run) {
        const auto read = through_cache("", problem);
        ASSERT_TRUE(read.has_value());
        expect_same(*expected, *read);
    }
    // Nothing could be kept, so both runs read the document. Both still gave the right instrument,
    // and the missing cache was no failure.
    EXPECT_EQ(documents_read, 2);

    folder.clear();  // no cache folder at all
    ASSERT_TRUE(through_cache("", problem).has_value());
    EXPECT_EQ(documents_read, 3);
}

TEST_F(tone_cache_test, refused_document_is_refused_with_its_reason_every_time)
{
    // Two elements that are opened and never closed, which the reader refuses.
    write(document, "<MIDINameDocument><MasterDeviceNames>");
    std::string expected;
    ASSERT_FALSE(from_document("", expected).has_value());
    for (int run = 0; run < 2; ++run) {
        std::string problem;
        EXPECT_FALSE(through_cache("", problem).has_value());
        EXPECT_EQ(problem, expected);
    }
    // A refusal is not kept: the second run reads the document again and gives the same reason
    // from the reader itself.
    EXPECT_EQ(documents_read, 2);
    EXPECT_FALSE(std::filesystem::exists(cache_file("")));

    // With no file there is no state to make a key from. The call still has to end in a reason
    // that can be shown, not in an empty one.
    document = (root / "not there.midnam").string();
    std::string problem;
    EXPECT_FALSE(through_cache("", problem).has_value());
    EXPECT_NE(problem.find("cannot be opened"), std::string::npos) << problem;
}

// The largest instrument the readers make: as many tones as they read, each of the longest name,
// every byte of it one that the cache escapes.
std::optional<instrument> largest_instrument(const std::string& path, const std::string& model, std::string& problem)
{
    ++documents_read;
    instrument read;
    read.maker = std::string(255, '\x01');
    read.model = model;
    read.file = path;
    // One list that all channels point to. The cache is expected to keep it shared, which
    // expect_same checks; a copy for every channel would multiply the size of an already large
    // file.
    auto tones = std::make_shared<tone_list>();
    tones->reserve(65536);
    // Banks and programs stay within 0 to 127, so the number of tones and the length of their
    // names are all that is at the limit.
    for (int at = 0; at < 65536; ++at)
        tones->push_back({at % 128, -1, at % 128, -1, std::string(255, '\x1b')});
    read.channel_tones.fill(tones);
    // A warning given along with a successful read. It has to come back from the cache as well,
    // since the reader is not called again.
    problem = "told";
    return read;
}

TEST_F(tone_cache_test, the_largest_instruments_cache_is_read_back)
{
    // The contents do not matter, as largest_instrument never opens the file; it has to exist so
    // that a key can be made from its state.
    write(document, "any document");
    // The model is part of the key and of the instrument, so this longest name, with every byte
    // escaped, is written for both.
    const std::string model(255, '\x7f');
    std::string problem;
    const auto made = through_cache(model, problem, largest_instrument);
    ASSERT_TRUE(made.has_value());
    const auto kept = through_cache(model, problem, largest_instrument);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(documents_read, 1);
    EXPECT_EQ(problem, "told");
    expect_same(*made, *kept);
    // Each name takes 255 * 4 = 1,020 characters once escaped, and the rest of its line at least
    // 16. That is 1,036 * 65,536 = 67,895,296 bytes, just over the 67,108,864 of 64 MiB. A reader
    // of the cache that stopped at 64 MiB would refuse what the writer had made.
    EXPECT_GT(std::filesystem::file_size(cache_file(model)), 64U * 1024 * 1024);
}

TEST(tone_cache_text, names_with_any_bytes_are_read_back_as_written)
{
    tone_cache_key key;
    // Tab, line feed and backslash are the characters the cache's own layout is built from, so a
    // path that holds them has to be escaped or it would break up its line.
    key.path = "/odd\tfolder\n/doc\\.midnam";
    key.model = "M\x01odel";
    instrument read;
    read.maker = "Tab\there";
    read.model = key.model;
    read.file = key.path;
    auto tones = std::make_shared<tone_list>();
    // The name "\\x41" is a backslash followed by x41 and has to come back as those four
    // characters, not as "A". That works only if the backslash itself is escaped on writing. The
    // empty name checks that a line with nothing after its last tab is still a whole tone.
    for (const char* name : {"", "new\nline", "carriage\rreturn", "back\\slash", "\x7f\x1b[31m", "\\x41", "ü"})
        tones->push_back({1, 2, 3, -1, name});
    // A single channel is given tones; the other channels stay null and have to be read back as
    // null, not as empty lists.
    read.channel_tones[4] = tones;
    std::string warning;
    // The warning has a line feed in it and takes one line in the cache, so it depends on the same
    // escaping as the names.
    const auto back = parse_tone_cache(tone_cache_text(key, read, "left\nout"), key, warning);
    ASSERT_TRUE(back.has_value());
    expect_same(read, *back);
    EXPECT_EQ(warning, "left\nout");
}

}  // namespace
