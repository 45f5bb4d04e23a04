#include "instrument_catalog.h"

#include "ascii_case.h"
#include "cache_file.h"
#include "cakewalk_instruments.h"
#include "document_file.h"
#include "instrument_bounds.h"
#include "instrument_index.h"
#include "midnam_document.h"
#include "printable_text.h"
#include "tell_user.h"
#include "termination_request.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include <dirent.h>

namespace {

// The index of the most documents and entries the catalog keeps, at paths of a kilobyte, is
// under this; Ardour's documents and vmpk's file make one of 50 KB. A larger one is not written,
// and read as no index of ours.
constexpr std::size_t MAX_INDEX_BYTES = 16 * 1024 * 1024;

bool is_instrument_document(std::string_view file_name)
{
    return ends_with_ignoring_case(file_name, ".midnam") || ends_with_ignoring_case(file_name, ".ins");
}

// Matches the ending that ardour_patch_folders gives its folders. A path with a slash after it
// would not match, and its files would then not be checked for copies by name.
bool is_patch_file_folder(std::string_view folder)
{
    return folder.ends_with("/patchfiles");
}

// The names in a folder that `wanted` takes, sorted; none when it cannot be read. Only those are
// held: a folder of a million other files costs no list of them.
template <typename Wanted>
std::vector<std::string> names_in(const std::string& folder, Wanted wanted)
{
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = readdir(directory))
        if (wanted(std::string_view(entry->d_name)))
            names.emplace_back(entry->d_name);
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// The version in a folder name such as "ardour8": later versions sort first.
long version_in(std::string_view name)
{
    constexpr long LATEST_TAKEN_AS_SUCH = 1'000'000;  // a longer number is no version
    long version = 0;
    // The name must start with the prefix, as substr throws on a shorter one. Digits stop being
    // added once the value reaches 1,000,000, so it stays below 10,000,000 and cannot overflow; a
    // name without digits gives 0 and sorts last.
    for (const char c : name.substr(std::string_view{"ardour"}.size()))
        if (c >= '0' && c <= '9' && version < LATEST_TAKEN_AS_SUCH)
            version = version * 10 + (c - '0');
    return version;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// An XDG base directory: the variable when it holds an absolute path, else the default under
// the home folder; empty when there is neither.
std::string xdg_folder(const char* variable, const char* under_home)
{
    const std::string set = environment(variable);
    // A relative path counts as unset, and the default is used instead.
    if (set.starts_with('/'))
        return set;
    const std::string home = environment("HOME");
    return home.empty() ? "" : home + "/" + under_home;
}

std::vector<indexed_document> documents_found(const std::vector<std::string>& folders)
{
    std::vector<indexed_document> found;
    // Each Ardour version installs its own copy of the same patch files: the latest one's is taken.
    std::set<std::string> patch_files_taken;
    std::set<std::string> paths_taken;
    std::size_t too_many = 0;
    for (const std::string& folder : folders) {
        const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (folder_fd < 0)
            continue;
        for (const std::string& name : names_in(folder, is_instrument_document)) {
            struct stat status {};
            if (fstatat(folder_fd, name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode))
                continue;
            if (is_patch_file_folder(folder) && !patch_files_taken.insert(name).second)
                continue;
            std::string path = folder + "/" + name;
            if (path.size() > LONGEST_PATH) {
                tell_user("a document in %s is left out: its path of %zu bytes is longer than %zu",
                          printable(folder).c_str(), path.size(), LONGEST_PATH);
                continue;
            }
            if (!paths_taken.insert(path).second)
                continue;
            if (found.size() == MOST_DOCUMENTS) {
                ++too_many;
                continue;
            }
            indexed_document document;
            document.path = std::move(path);
            document.state = document_state_of(status);
            found.push_back(std::move(document));
        }
        close(folder_fd);
    }
    if (too_many != 0)
        tell_user("more than %zu instrument documents in the folders: %zu left out", MOST_DOCUMENTS, too_many);
    return found;
}

// The document's entries, read. What its reader left out is told in one line, when it is read:
// the index remembers what was kept.
void read_entries(indexed_document& document)
{
    std::string problem;
    const std::string& path = document.path;
    const auto entries = ends_with_ignoring_case(path, ".ins") ? read_cakewalk_entries(path, problem)
                                                               : read_midnam_entries(path, problem);
    document.readable = entries.has_value();
    document.entries.clear();
    if (!entries)
        return;
    if (!problem.empty())
        tell_user("%s: %s", printable(path).c_str(), printable(problem).c_str());
    for (instrument_entry entry : *entries) {
        entry.file = document.path;
        document.entries.push_back(std::move(entry));
    }
}

// Whether a document's entries still fit among those listed so far; when they do not, it is left
// out, and remembered as unreadable, so that the index never holds more than it may.
bool fits_in_catalog(indexed_document& document, std::size_t& listed)
{
    if (document.entries.size() <= MOST_ENTRIES - listed) {
        listed += document.entries.size();
        return true;
    }
    tell_user("%s: left out of the catalog: its %zu instruments would take it past %zu",
              printable(document.path).c_str(), document.entries.size(), MOST_ENTRIES);
    document.entries.clear();
    document.readable = false;
    return false;
}

}  // namespace

std::vector<std::string> ardour_patch_folders(const std::string& share_folder)
{
    std::vector<std::string> versions;
    for (std::string& name : names_in(share_folder, [](std::string_view name) { return name.starts_with("ardour"); }))
        versions.push_back(std::move(name));
    std::stable_sort(versions.begin(), versions.end(),
                     [](const std::string& a, const std::string& b) { return version_in(a) > version_in(b); });
    std::vector<std::string> folders;
    for (const std::string& version : versions) {
        const std::string folder = share_folder + "/" + version + "/patchfiles";
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> instrument_folders()
{
    std::vector<std::string> folders = ardour_patch_folders("/usr/share");
    // Order counts here: of patch files with the same name, documents_found keeps the one from the
    // folder listed first.
    for (std::string& folder : ardour_patch_folders("/usr/local/share"))
        folders.push_back(std::move(folder));
    const std::string data_home = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!data_home.empty())
        folders.push_back(data_home + "/tonestep/instruments");
    folders.emplace_back("/usr/share/tonestep/instruments");
    folders.emplace_back("/usr/share/vmpk");
    return folders;
}

std::string instrument_cache_folder()
{
    const std::string cache_home = xdg_folder("XDG_CACHE_HOME", ".cache");
    return cache_home.empty() ? "" : cache_home + "/tonestep";
}

std::string instrument_index_file()
{
    const std::string folder = instrument_cache_folder();
    return folder.empty() ? "" : folder + "/instruments.index";
}

std::vector<instrument_entry> instruments_in(const std::vector<std::string>& folders, const std::string& index_file)
{
    std::vector<indexed_document> documents = documents_found(folders);
    std::optional<std::vector<indexed_document>> remembered;
    if (!index_file.empty())
        if (std::string problem; const auto text = read_document_file(index_file, MAX_INDEX_BYTES, problem))
            remembered = parse_index(text->text());
    std::unordered_map<std::string_view, const indexed_document*> remembered_by_path;
    if (remembered)
        for (const indexed_document& document : *remembered)
            remembered_by_path.emplace(document.path.str(), &document);

    bool changed = !remembered || remembered->size() != documents.size();
    std::size_t listed = 0;
    for (indexed_document& document : documents) {
        const auto found = remembered_by_path.find(document.path.str());
        if (found != remembered_by_path.end() && found->second->state == document.state) {
            document.readable = found->second->readable;
            document.entries = found->second->entries;
        } else {
            // Reading hundreds of documents takes long enough to be asked to stop: nothing read
            // is kept, and the index is left as it was.
            if (termination_requested())
                return {};
            read_entries(document);
            changed = true;
        }
        if (!fits_in_catalog(document, listed))
            changed = true;
    }
    if (changed && !index_file.empty())
        if (const std::string text = index_text(documents); text.size() <= MAX_INDEX_BYTES)
            write_cache_file(index_file, text);

    // Sorted on keys made once: a comparison that lowered its names each time would cost more
    // than the rest of a start.
    struct sort_key {
        std::string maker;
        std::string model;
        const shared_text* file;
        const instrument_entry* entry;
    };
    const auto lowered = [](const std::string& text) {
        std::string lowered_text;
        for (const char c : text)
            lowered_text += ascii_lower(c);
        return lowered_text;
    };
    std::vector<sort_key> keys;
    for (const indexed_document& document : documents)
        for (const instrument_entry& entry : document.entries)
            keys.push_back({lowered(entry.maker), lowered(entry.model), &document.path, &entry});
    std::sort(keys.begin(), keys.end(), [](const sort_key& a, const sort_key& b) {
        return std::tie(a.maker, a.model, *a.file, a.entry->maker, a.entry->model) <
               std::tie(b.maker, b.model, *b.file, b.entry->maker, b.entry->model);
    });
    // A document that names a model twice describes one instrument.
    std::vector<instrument_entry> entries;
    entries.reserve(keys.size());
    for (const sort_key& key : keys) {
        const bool repeated = !entries.empty() && entries.back().maker == key.entry->maker &&
                              entries.back().model == key.entry->model && entries.back().file == *key.file;
        if (!repeated)
            entries.push_back({key.entry->maker, key.entry->model, *key.file});  // the texts shared, not copied
    }
    return entries;
}

std::vector<instrument_entry> installed_instruments()
{
    return instruments_in(instrument_folders(), instrument_index_file());
}
