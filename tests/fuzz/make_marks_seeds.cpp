// make_marks_seeds DIR: writes into DIR marks files for the marks file's fuzz target: a few small
// ones of each kind of line, and one as large as a marks file may be, of lines of this run and of
// others, quoted in every way, with CR LF ends and NULs, made here rather than kept in the tree.

#include "marks_file.h"
#include "tone_marks.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> CHOSEN = {"-d", "midi monitor", "-i", "sc-88pro"};

std::string line_of(int index)
{
    const named_tone tone{index % 3 == 0 ? -1 : index % 128, index % 5 == 0 ? -1 : (index / 7) % 128, index % 128,
                          (index / 3) % 16, "Tone " + std::to_string(index)};
    switch (index % 6) {
    case 0: return std::string(MARK_LINE_START) + mark_options(tone, CHOSEN) + "\n";
    case 1: return mark_options(tone, CHOSEN) + "\r\n";
    case 2: return std::string(MARK_LINE_START) + mark_options(tone, {"-i", "jv-1080"}) + "\n";
    case 3: return "marked: -f " + std::to_string(index) + " -d \"midi monitor\" -i sc-88pro\n";
    case 4: return std::string("# a note\0 with a NUL\n", 21);
    default: return "marked: -b 1:2 -f 3 -d midi\\ monitor -i 'sc-88pro'\tQuoted\n";
    }
}

bool write(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_marks_seeds DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool written = true;
    for (int kind = 0; kind < 6; ++kind)
        written = written && write(folder + "/kind" + std::to_string(kind), line_of(kind) + line_of(kind + 6));
    std::string large;
    for (int index = 0; large.size() < LARGEST_MARKS_FILE - 100; ++index)
        large += line_of(index);
    written = written && write(folder + "/largest", large);
    return written ? 0 : 1;
}
