// What the inputs that once multiplied themselves cost now, built at full size: one list of
// patches that 200,000 banks use, a maker's name over a million models, an index of a long path
// over a million models, one Cakewalk list that every bank uses. Each keeps to the readers' bounds,
// says what it left out, and holds no more memory than a small multiple of its input, or than
// the bounds allow. The memory is counted, not timed: every allocation of this program, and
// pugixml's, passes through the counter below, so that the figures are the same on every run.

#include "instrument/cakewalk_instruments.h"
#include "instrument/instrument_bounds.h"
#include "instrument/instrument_catalog.h"
#include "instrument/instrument_index.h"
#include "instrument/midnam_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void* counted_allocation(std::size_t size) noexcept
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    const std::size_t now = heap_in_use += malloc_usable_size(block);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void counted_release(void* block) noexcept
{
    if (block == nullptr)
        return;
    heap_in_use -= malloc_usable_size(block);
    std::free(block);
}

// pugixml allocates through functions of its own, which it is given here before any document is read.
[[maybe_unused]] const bool pugixml_counted = [] {
    pugi::set_memory_management_functions(counted_allocation, counted_release);
    return true;
}();

// What a reading cost: the most it held above what was held before, and what it still holds
// after (its result).
struct heap_cost {
    std::size_t peak = 0;
    std::size_t held = 0;
};

template <typename Reading>
auto measured(heap_cost& cost, Reading reading)
{
    const std::size_t before = heap_in_use;
    heap_peak = before;
    auto result = reading();
    cost = {heap_peak - before, heap_in_use - before};
    return result;
}

constexpr std::size_t MEBIBYTE = 1024 * 1024;

std::string midnam_around(const std::string& maker, const std::string& models, const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<MIDINameDocument><MasterDeviceNames><Manufacturer>" + maker +
           "</Manufacturer>" + models + body + "</MasterDeviceNames></MIDINameDocument>\n";
}

// One list of 10,000 patches that 200,000 banks of one name set use: two billion tones, unbounded.
std::string list_used_by_many_banks()
{
    std::string body = "<ChannelNameSet Name=\"S\"><AvailableForChannels><AvailableChannel Channel=\"1\" "
                       "Available=\"true\"/></AvailableForChannels>\n";
    for (int bank = 0; bank < 200000; ++bank)
        body += "<PatchBank Name=\"B" + std::to_string(bank) + "\"><UsesPatchNameList Name=\"L\"/></PatchBank>\n";
    body += "</ChannelNameSet><PatchNameList Name=\"L\">\n";
    for (int patch = 0; patch < 10000; ++patch)
        body += "<Patch Number=\"" + std::to_string(patch) + "\" Name=\"P" + std::to_string(patch) +
                "\" ProgramChange=\"" + std::to_string(patch % 128) + "\"/>\n";
    return midnam_around("Maker", "<Model>Amplifier</Model>", body + "</PatchNameList>");
}

// A maker's name of `maker_length` bytes over as many models as fill 16 MB.
std::string maker_over_models(std::size_t maker_length, bool numbered)
{
    std::string models;
    const std::size_t room = LARGEST_DOCUMENT - maker_length - 200;
    for (std::size_t at = 0; models.size() < room - 32; ++at)
        models += numbered ? "<Model>" + std::to_string(at) + "</Model>" : std::string("<Model/>");
    return midnam_around(std::string(maker_length, 'M'), models, "");
}

TEST(instrument_bounds, a_list_used_by_200000_banks_costs_the_banks_past_the_bound)
{
    const std::string text = list_used_by_many_banks();
    ASSERT_GT(text.size(), 12 * MEBIBYTE);
    heap_cost cost;
    std::string problem;
    const auto read = measured(cost, [&] { return parse_midnam_instrument(text, "x.midnam", "", problem); });
    ASSERT_TRUE(read) << problem;
    // Six banks of 10,000 fit in 65,536 tones.
    EXPECT_EQ(read->channel_tones[0]->size(), 60000U);
    EXPECT_EQ(problem, "199994 banks left out; the first: PatchBank 'B6': its 10000 patches would make more than "
                       "65536 tones, the most an instrument is read with");
    RecordProperty("peak_bytes", std::to_string(cost.peak));
    EXPECT_LT(cost.peak, 8 * text.size()) << cost.peak;
    EXPECT_LT(cost.held, text.size()) << cost.held;
}

TEST(instrument_bounds, a_long_maker_over_a_million_models_costs_that_device_or_the_models_past_the_bound)
{
    struct amplification {
        const char* what;
        std::string text;
        std::size_t entries;
        const char* problem_starts;
    };
    const amplification cases[] = {
        {"a maker of 8 MB over a million models", maker_over_models(8 * MEBIBYTE, false), 0,
         "1 device left out; the first: a Manufacturer 'MMMMMMMMMM"},
        {"a maker of 255 bytes over 900,000 models", maker_over_models(255, true), 1024,
         "models left out; the first: more than 1024 models, the most a document is read with"},
    };
    for (const amplification& c : cases) {
        SCOPED_TRACE(c.what);
        heap_cost cost;
        std::string problem;
        const auto entries = measured(cost, [&] { return parse_midnam_entries(c.text, "x.midnam", problem); });
        ASSERT_TRUE(entries) << problem;
        EXPECT_EQ(entries->size(), c.entries);
        EXPECT_NE(problem.find(c.problem_starts), std::string::npos) << problem;
        EXPECT_LT(cost.peak, 8 * c.text.size()) << cost.peak;
        // Each entry holds its model; its maker and file are the document's, held once.
        EXPECT_LT(cost.held, c.entries * (sizeof(instrument_entry) + 64) + 4096) << cost.held;
        if (entries->size() > 1) {
            EXPECT_EQ(&entries->front().maker.str(), &entries->back().maker.str());
            EXPECT_EQ(&entries->front().file.str(), &entries->back().file.str());
        }
    }
}

TEST(instrument_bounds, the_catalog_of_a_folder_with_a_long_maker_over_a_million_models_lists_what_fits)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "instrument_bounds_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    std::ofstream(root / "makers.midnam", std::ios::binary) << maker_over_models(255, true);
    const std::string index_file = (root / "cache" / "instruments.index").string();
    heap_cost cost;
    const auto entries = measured(cost, [&] { return instruments_in({root.string()}, index_file); });
    EXPECT_EQ(entries.size(), 1024U);
    EXPECT_LT(cost.held, entries.size() * (sizeof(instrument_entry) + 64) + 4096) << cost.held;
    // The index it wrote is one, and read back within its bounds.
    std::ifstream written(index_file, std::ios::binary);
    const std::string index{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    const auto documents = parse_index(index);
    ASSERT_TRUE(documents.has_value());
    ASSERT_EQ(documents->size(), 1U);
    EXPECT_EQ(documents->front().entries.size(), 1024U);
    EXPECT_EQ(instruments_in({root.string()}, index_file).size(), 1024U);
    std::filesystem::remove_all(root);
}

std::string index_of(const std::vector<std::pair<std::string, std::size_t>>& documents)
{
    std::string text = "tonestep instrument index 2\n";
    for (const auto& [path, models] : documents) {
        text += "document\t" + path + "\t1\t2\t3\t4\t5\tread\n";
        for (std::size_t at = 0; at < models; ++at)
            text += "model\tRoland\tM" + std::to_string(at) + "\n";
    }
    return text;
}

TEST(instrument_bounds, an_index_of_long_paths_over_many_models_holds_each_path_once)
{
    // Past the bounds: an 8 MB path over a million models is no index, refused before it is copied.
    const std::string hostile = index_of({{std::string("/").append(8000000, 'p'), 1000000}});
    heap_cost cost;
    EXPECT_FALSE(measured(cost, [&] { return parse_index(hostile); }).has_value());
    EXPECT_LT(cost.peak, hostile.size()) << cost.peak;

    // At the bounds: 16 documents of the longest path and the most models, the most entries.
    std::vector<std::pair<std::string, std::size_t>> documents;
    for (int at = 0; at < 16; ++at)
        documents.emplace_back(std::string("/").append(std::to_string(at)).append(LONGEST_PATH - 3, 'p'), MOST_MODELS);
    const std::string most = index_of(documents);
    const auto read = measured(cost, [&] { return parse_index(most); });
    ASSERT_TRUE(read.has_value());
    std::size_t entries = 0;
    for (const indexed_document& document : *read) {
        entries += document.entries.size();
        EXPECT_EQ(&document.entries.front().file.str(), &document.path.str());
        EXPECT_EQ(&document.entries.front().maker.str(), &document.entries.back().maker.str());
    }
    EXPECT_EQ(entries, MOST_ENTRIES);
    EXPECT_LT(cost.held, 5 * most.size()) << cost.held << " for " << most.size();
    EXPECT_LT(cost.peak, 8 * most.size()) << cost.peak;
}

TEST(instrument_bounds, a_cakewalk_list_that_every_bank_uses_costs_the_banks_past_the_bound)
{
    std::string text = ".Patch Names\n[L]\n";
    for (int program = 0; program < 128; ++program)
        text += std::to_string(program) + "=Program " + std::to_string(program) + "\n";
    text += ".Instrument Definitions\n[I]\n";
    for (int bank = 0; bank < 16384; ++bank)
        text += "Patch[" + std::to_string(bank) + "]=L\n";
    heap_cost cost;
    std::string problem;
    const auto read = measured(cost, [&] { return parse_cakewalk_instrument(text, "x.ins", "I", problem); });
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(read->channel_tones[0]->size(), MOST_TONES);
    EXPECT_TRUE(problem.starts_with("15872 banks left out; the first: line 645: ")) << problem;
    // The bounds' cost: the tones, each with its name of a few bytes, and the first reading's lists.
    EXPECT_LT(cost.held, MOST_TONES * (sizeof(named_tone) + 32)) << cost.held;
    EXPECT_LT(cost.peak, 2 * MOST_TONES * (sizeof(named_tone) + 32) + 4 * text.size()) << cost.peak;
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* block = counted_allocation(size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return counted_allocation(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return counted_allocation(size);
}

void operator delete(void* block) noexcept
{
    counted_release(block);
}

void operator delete[](void* block) noexcept
{
    counted_release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    counted_release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    counted_release(block);
}
