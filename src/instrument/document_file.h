#pragma once

#include <cstddef>
#include <optional>
#include <string>

// An instrument document read whole into memory, no larger than `largest` bytes. Anything a
// user can name is tried: a directory, a named pipe (never waited on), a file that grows while
// it is read. On a fault: nullopt, and `problem` says in one line, without the file's name, what
// is wrong.
std::optional<std::string> read_document_file(const std::string& path, std::size_t largest, std::string& problem);
