#include "instrument_request.h"

#include "ascii_case.h"
#include "cakewalk_instruments.h"
#include "instrument_catalog.h"
#include "midnam_document.h"
#include "printable_text.h"
#include "standard_output.h"
#include "tell_user.h"
#include "tone_cache.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view CAKEWALK_SUFFIX = ".ins";
constexpr std::string_view MIDNAM_SUFFIX = ".midnam";
// Between a Cakewalk file and the name of one of its instruments: "gmgsxg.ins:Roland GS".
constexpr std::string_view CAKEWALK_INSTRUMENT_SEPARATOR = ".ins:";
// A longer list of candidates than this is cut, and says how many more there are.
constexpr std::size_t MAX_CANDIDATES_SHOWN = 6;

// The installed instruments, looked up once however often a run asks (--list asks per device).
const std::vector<instrument_entry>& catalog()
{
    static const std::vector<instrument_entry> entries = installed_instruments();
    return entries;
}

// One document's instrument; `model` empty: the document's first (or, for a Cakewalk file,
// its only one). A document read in part says so, once a run: what was left out of it, and why.
std::optional<instrument> read_instrument(const std::string& file, const std::string& model)
{
    std::string problem;
    // From the cache while the document is unchanged: reading a large one would cost a start
    // more than all the rest. The cache keeps the reader's warning with the tones.
    std::optional<instrument> read = read_through_tone_cache(
        file, model, instrument_cache_folder(),
        ends_with_ignoring_case(file, CAKEWALK_SUFFIX) ? read_cakewalk_instrument : read_midnam_instrument, problem);
    static std::set<std::pair<std::string, std::string>> told_in_part;
    if (!read)
        tell_user("%s: %s", printable(file).c_str(), printable(problem).c_str());
    else if (!problem.empty() && told_in_part.emplace(file, model).second)
        tell_user("%s: read in part: %s", printable(file).c_str(), printable(problem).c_str());
    return read;
}

std::string shown_name(const instrument_entry& entry)
{
    return printable(instrument_name(entry.maker, entry.model));
}

// "Roland SC-88, Roland SC-88 Pro, ... and 3 more"; two entries of the same name are told
// apart by their files.
std::string candidates(const std::vector<instrument_entry>& entries)
{
    std::string list;
    for (std::size_t i = 0; i < entries.size() && i < MAX_CANDIDATES_SHOWN; ++i) {
        const std::string name = shown_name(entries[i]);
        const bool named_twice = std::any_of(entries.begin(), entries.end(), [&](const instrument_entry& other) {
            return &other != &entries[i] && shown_name(other) == name;
        });
        if (!list.empty())
            list += ", ";
        list += name;
        if (named_twice)
            list += " (" + printable(entries[i].file) + ")";
    }
    if (entries.size() > MAX_CANDIDATES_SHOWN)
        list += " and " + std::to_string(entries.size() - MAX_CANDIDATES_SHOWN) + " more";
    return list;
}

// An argument that can only be a file: one that is there, one that ends as a document's name
// does, or holds a folder.
bool names_a_file(const std::string& argument)
{
    std::error_code error;
    return std::filesystem::exists(argument, error) || ends_with_ignoring_case(argument, MIDNAM_SUFFIX) ||
           ends_with_ignoring_case(argument, CAKEWALK_SUFFIX) || argument.find('/') != std::string::npos;
}

std::optional<instrument> read_named_file(const std::string& argument)
{
    std::error_code error;
    if (!std::filesystem::exists(argument, error)) {
        // "FILE.ins:NAME", split at the last separator: an instrument's name may hold ".ins:" too
        // seldom to matter, a folder's name as seldom.
        const std::size_t separator = argument.rfind(CAKEWALK_INSTRUMENT_SEPARATOR);
        if (separator != std::string::npos) {
            const std::size_t name_start = separator + CAKEWALK_INSTRUMENT_SEPARATOR.size();
            return read_instrument(argument.substr(0, name_start - 1), argument.substr(name_start));
        }
    }
    return read_instrument(argument, "");
}

}  // namespace

std::optional<instrument> load_requested_instrument(const std::string& argument)
{
    if (names_a_file(argument) || argument.find(CAKEWALK_INSTRUMENT_SEPARATOR) != std::string::npos)
        return read_named_file(argument);

    const std::vector<instrument_entry> matches = instruments_matching(catalog(), argument);
    if (matches.empty()) {
        tell_user("no installed instrument matches '%s'; 'tonestep --instruments' lists them",
                  printable(argument).c_str());
        return std::nullopt;
    }
    if (matches.size() > 1) {
        tell_user("'%s' matches %zu instruments: %s; name one", printable(argument).c_str(), matches.size(),
                  candidates(matches).c_str());
        return std::nullopt;
    }
    return read_instrument(matches.front().file, matches.front().model);
}

int list_instruments()
{
    const std::vector<instrument_entry>& entries = catalog();
    for (const instrument_entry& entry : entries)
        std::printf("%s\t%s\t%s\n", printable(entry.maker).c_str(), printable(entry.model).c_str(),
                    printable(entry.file).c_str());
    if (!flush_listing())
        return 1;
    if (entries.empty()) {
        std::string folders;
        for (const std::string& folder : instrument_folders())
            folders += (folders.empty() ? "" : ", ") + printable(folder);
        if (folders.empty())
            tell_user("no folders of instrument documents here; give -i a Cakewalk .ins file");
        else
            tell_user("no instrument documents found in %s; the package ardour-data installs hundreds",
                      folders.c_str());
    }
    return 0;
}

std::optional<instrument> instrument_named_by_device(const std::string& device_name)
{
    const device_model_match match = model_named_by_device(catalog(), device_name);
    if (!match.rivals.empty()) {
        tell_user("the device '%s' names %zu instruments: %s; choose one with -i", printable(device_name).c_str(),
                  match.rivals.size(), candidates(match.rivals).c_str());
        return std::nullopt;
    }
    if (!match.entry)
        return std::nullopt;
    return read_instrument(match.entry->file, match.entry->model);
}

std::string instrument_note_for_device(const std::string& device_name)
{
    const device_model_match match = model_named_by_device(catalog(), device_name);
    if (match.entry)
        return "instrument: " + shown_name(*match.entry);
    if (!match.rivals.empty())
        return "instrument: one of " + candidates(match.rivals) + " (choose with -i)";
    return "";
}
