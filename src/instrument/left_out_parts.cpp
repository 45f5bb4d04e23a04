/*
 * Turns the counts kept per kind into one line of text, naming the kinds in enum order, not in the
 * order they were met.
 */
#include "left_out_parts.h"

#include <vector>

namespace {

struct part_name {
    const char* one;
    const char* many;
};

// In the order of document_part.
constexpr std::array<part_name, 6> PART_NAMES = {{
    {"device", "devices"},
    {"model", "models"},
    {"instrument", "instruments"},
    {"channel assignment", "channel assignments"},
    {"bank", "banks"},
    {"patch", "patches"},
}};

}  // namespace

std::string left_out_parts::summary() const
{
    // Checks only the number of names; their order must be kept by hand.
    static_assert(PART_NAMES.size() == PART_KINDS);
    if (!any())
        return "";
    std::vector<std::string> counted;
    for (std::size_t kind = 0; kind < PART_KINDS; ++kind) {
        if (counts_[kind] != 0)
            counted.push_back(std::to_string(counts_[kind]) + " " +
                              (counts_[kind] == 1 ? PART_NAMES[kind].one : PART_NAMES[kind].many));
    }
    std::string text;
    // One, two and three of a kind join as "1 device, 2 banks and 3 patches".
    for (std::size_t at = 0; at < counted.size(); ++at)
        text += (at == 0 ? "" : at + 1 == counted.size() ? " and " : ", ") + counted[at];
    return text + " left out; the first: " + first_;
}
