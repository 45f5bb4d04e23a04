#pragma once

#include "instrument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the catalog remembers of each instrument document between runs, so that a start reads
// only the documents that changed. The index is a text file that anyone who can write to the
// cache may have changed: read back, it is checked whole, and any fault discards all of it.

// One document as it was when it was read.
struct indexed_document {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch
    bool readable = false;         // false: it failed to read, and is left out until it changes
    std::vector<instrument_entry> entries;  // each one's file is `path`
};

// The index's text, for these documents.
std::string index_text(const std::vector<indexed_document>& documents);

// The documents an index's text describes; nullopt when it is not an index of this version,
// or is damaged in any way.
std::optional<std::vector<indexed_document>> parse_index(std::string_view text);
