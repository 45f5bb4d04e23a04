// make_test_midnam DIR: writes the MIDNAM documents the reader's tests are made of into DIR, as
// seeds for its fuzz target.

#include "fixtures/midnam_documents.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_midnam DIR\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    for (const auto& [name, text] : test_midnam::well_made_documents()) {
        std::ofstream file(directory / name, std::ios::binary);
        file << text;
        if (!file) {
            std::fprintf(stderr, "make_test_midnam: cannot write %s\n", (directory / name).c_str());
            return 1;
        }
    }
    return 0;
}
