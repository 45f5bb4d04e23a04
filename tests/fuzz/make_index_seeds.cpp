// make_index_seeds DIR: writes into DIR the catalog's index of the instrument documents installed
// here (Ardour's, vmpk's), as a seed of the index's fuzz target as large as a real index.

#include "instrument/instrument_catalog.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_index_seeds DIR\n");
        return 2;
    }
    std::vector<std::string> folders = ardour_patch_folders("/usr/share");
    folders.emplace_back("/usr/share/vmpk");
    instruments_in(folders, std::string(argv[1]) + "/installed.index");
    return 0;
}
