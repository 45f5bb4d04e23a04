#pragma once

#include <cstdint>

struct stat;

// What tells one state of a document's file from another, for what is kept of it between runs (the
// catalog's index, the tones cache): a document changed since, by size, time or file, is read
// again. Its change time is the inode's, which a rewrite moves and no one can set back by hand, so
// that a document written again at the same size, its modification time put back, is read again.
struct document_state {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch
    std::int64_t changed_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    bool operator==(const document_state&) const = default;
};

// The state a stat call found.
document_state document_state_of(const struct stat& status);
