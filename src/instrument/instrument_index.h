#pragma once

#include "document_state.h"
#include "instrument.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the catalog remembers of each instrument document between runs, so that a start reads
// only the documents that changed. The index is a text file that anyone who can write to the
// cache may have changed: read back, it is checked whole, and any fault discards all of it, as
// does anything past the bounds the catalog keeps to (instrument_bounds.h): a path, a maker or a
// model too long, more models to a document or more documents or entries than it lists.

// One document as it was when it was read.
struct indexed_document {
    shared_text path;
    document_state state;   // as the tones cache keys on it
    bool readable = false;  // false: it failed to read, and is left out until it changes
    std::vector<instrument_entry> entries;  // each one's file is `path`, shared
};

// The index's text, for these documents.
std::string index_text(const std::vector<indexed_document>& documents);

// The documents an index's text describes; nullopt when it is not an index of this version,
// is damaged in any way, or passes a bound.
std::optional<std::vector<indexed_document>> parse_index(std::string_view text);
