#include "instrument_catalog.h"

#include "ascii_case.h"
#include "cache_file.h"
#include "cakewalk_instruments.h"
#include "document_file.h"
#include "instrument_index.h"
#include "midnam_document.h"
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

// An index far larger than any set of installed documents makes is no index of ours.
constexpr std::size_t MAX_INDEX_BYTES = 16 * 1024 * 1024;

bool is_instrument_document(std::string_view file_name)
{
    return ends_with_ignoring_case(file_name, ".midnam") || ends_with_ignoring_case(file_name, ".ins");
}

bool is_patch_file_folder(std::string_view folder)
{
    return folder.ends_with("/patchfiles");
}

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = readdir(directory))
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
    for (const std::string& folder : folders) {
        const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (folder_fd < 0)
            continue;
        for (const std::string& name : names_in(folder)) {
            if (!is_instrument_document(name))
                continue;
            struct stat status {};
            if (fstatat(folder_fd, name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode))
                continue;
            if (is_patch_file_folder(folder) && !patch_files_taken.insert(name).second)
                continue;
            std::string path = folder + "/" + name;
            if (!paths_taken.insert(path).second)
                continue;
            indexed_document document;
            document.path = std::move(path);
            document.size = static_cast<std::uint64_t>(status.st_size);
            document.modified_ns =
                static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
            found.push_back(std::move(document));
        }
        close(folder_fd);
    }
    return found;
}

void read_entries(indexed_document& document)
{
    std::string problem;
    const auto entries = ends_with_ignoring_case(document.path, ".ins")
                             ? read_cakewalk_entries(document.path, problem)
                             : read_midnam_entries(document.path, problem);
    document.readable = entries.has_value();
    document.entries.clear();
    if (!entries)
        return;
    for (instrument_entry entry : *entries) {
        entry.file = document.path;
        document.entries.push_back(std::move(entry));
    }
}

bool same_file_state(const indexed_document& a, const indexed_document& b)
{
    return a.path == b.path && a.size == b.size && a.modified_ns == b.modified_ns;
}

}  // namespace

std::vector<std::string> ardour_patch_folders(const std::string& share_folder)
{
    std::vector<std::string> versions;
    for (const std::string& name : names_in(share_folder))
        if (name.starts_with("ardour"))
            versions.push_back(name);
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
    std::unordered_map<std::string, const indexed_document*> remembered_by_path;
    if (remembered)
        for (const indexed_document& document : *remembered)
            remembered_by_path.emplace(document.path, &document);

    bool changed = !remembered || remembered->size() != documents.size();
    for (indexed_document& document : documents) {
        const auto found = remembered_by_path.find(document.path);
        if (found != remembered_by_path.end() && same_file_state(*found->second, document)) {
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
    }
    if (changed && !index_file.empty())
        write_cache_file(index_file, index_text(documents));

    // Sorted on keys made once: a comparison that lowered its names each time would cost more
    // than the rest of a start.
    struct sort_key {
        std::string maker;
        std::string model;
        const std::string* file;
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
            entries.push_back({key.entry->maker, key.entry->model, *key.file});
    }
    return entries;
}

std::vector<instrument_entry> installed_instruments()
{
    return instruments_in(instrument_folders(), instrument_index_file());
}
