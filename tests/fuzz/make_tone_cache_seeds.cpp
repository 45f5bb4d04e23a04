// make_tone_cache_seeds DIR: writes into DIR the tones cache of every instrument document installed
// here (Ardour's, vmpk's), each for the key the fuzz target reads with: seeds of the tones cache's
// fuzz target as large as real caches, the SC-88 Pro's half a megabyte among them.

#include "instrument/cakewalk_instruments.h"
#include "instrument/instrument_catalog.h"
#include "instrument/midnam_document.h"
#include "tone_cache_seed_key.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

void write_seed(const std::filesystem::path& file, const instrument& read, const std::string& warning)
{
    std::ofstream(file, std::ios::binary) << tone_cache_text(tone_cache_seed_key(), read, warning);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tone_cache_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::vector<std::string> folders = ardour_patch_folders("/usr/share");
    folders.emplace_back("/usr/share/vmpk");
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& found : std::filesystem::directory_iterator(folder, error)) {
            const std::string path = found.path().string();
            const std::string name = found.path().filename().string();
            std::string problem;
            if (found.path().extension() == ".midnam") {
                if (const auto read = read_midnam_instrument(path, "", problem))
                    write_seed(out / (name + ".tones"), *read, problem);
            } else if (found.path().extension() == ".ins") {
                const auto entries = read_cakewalk_entries(path, problem);
                for (std::size_t at = 0; entries && at < entries->size(); ++at)
                    if (const auto read = read_cakewalk_instrument(path, (*entries)[at].model, problem))
                        write_seed(out / (name + "." + std::to_string(at) + ".tones"), *read, problem);
            }
        }
    }
    return 0;
}
