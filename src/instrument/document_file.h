#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A document's bytes as read, in a buffer of its own that a parser may change in place.
struct document_bytes {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;

    char* data() { return buffer.get(); }
    std::string_view text() const { return {buffer.get(), size}; }
};

// An instrument document read whole into memory, no larger than `largest` bytes. Anything a
// user can name is tried: a directory, a named pipe (never waited on), a file that grows while
// it is read. On a fault: nullopt, and `problem` says in one line, without the file's name, what
// is wrong.
std::optional<document_bytes> read_document_file(const std::string& path, std::size_t largest, std::string& problem);
