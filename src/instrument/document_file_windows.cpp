// Instrument documents read whole on Windows. No path in a folder can be a named pipe there (pipes
// live apart, under \\.\pipe\), so what the check before opening finds is what is opened.

#include "document_file.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace {

std::string size_text(std::size_t bytes)
{
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    return bytes % MEBIBYTE == 0 ? std::to_string(bytes / MEBIBYTE) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<document_bytes> read_document_file(const std::string& path, std::size_t largest, std::string& problem)
{
    namespace fs = std::filesystem;
    const std::u8string_view utf8_path(reinterpret_cast<const char8_t*>(path.data()), path.size());
    const fs::path file(utf8_path);
    std::error_code error;
    const auto status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) {
        problem = "cannot be opened: No such file or directory";
        return std::nullopt;
    }
    if (error) {
        problem = "cannot be read: " + error.message();
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        problem = fs::is_directory(status) ? "is a folder, not a document" : "is not a regular file";
        return std::nullopt;
    }
    const std::string too_large = "larger than " + size_text(largest) + ", more than any instrument document needs";
    const auto size = fs::file_size(file, error);
    if (error || size > largest) {
        problem = error ? "cannot be read: " + error.message() : too_large;
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        problem = "cannot be opened";
        return std::nullopt;
    }
    // One byte past the size tells a file that has grown since from one that has not.
    const std::size_t capacity = static_cast<std::size_t>(size) + 1;
    document_bytes read{std::make_unique_for_overwrite<char[]>(capacity), 0};
    stream.read(read.data(), static_cast<std::streamsize>(capacity));
    if (stream.bad()) {
        problem = "cannot be read";
        return std::nullopt;
    }
    read.size = static_cast<std::size_t>(stream.gcount());
    if (read.size == capacity) {
        problem = "grew while it was read";
        return std::nullopt;
    }
    return read;
}
