#include "document_file.h"

#include "instrument/file_kind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t GROWTH_STEP = 4096;
// A SoundFont given where an instrument document was asked for (-i where -s was meant).
constexpr const char* SOUNDFONT_PROBLEM = "is a SoundFont, not an instrument document; give it with -s";

class open_file {
public:
    explicit open_file(int descriptor) : descriptor_(descriptor) {}
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

std::string size_text(std::size_t bytes)
{
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    return bytes % MEBIBYTE == 0 ? std::to_string(bytes / MEBIBYTE) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<document_bytes> read_document_file(const std::string& path, std::size_t largest, std::string& problem)
{
    // O_NONBLOCK: opening a named pipe must not wait for a writer that never comes. O_NOCTTY: a
    // terminal named in place of a document must not become the program's own.
    const open_file file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.descriptor() < 0) {
        problem = std::string("cannot be opened: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(file.descriptor(), &status) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = S_ISDIR(status.st_mode) ? "is a folder, not a document" : "is not a regular file";
        return std::nullopt;
    }
    const std::string too_large = "larger than " + size_text(largest) + ", more than any instrument document needs";
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > largest) {
        // Most SoundFonts are larger than any document: their mark is read from the file opened.
        char mark[SOUNDFONT_MARK_BYTES];
        const ssize_t marked = pread(file.descriptor(), mark, sizeof mark, 0);
        const bool soundfont = marked > 0 && starts_as_soundfont({mark, static_cast<std::size_t>(marked)});
        problem = soundfont ? SOUNDFONT_PROBLEM : too_large;
        return std::nullopt;
    }

    // One byte more than fstat said, so that a full buffer shows a file that has grown since;
    // left unfilled, as the reads overwrite it: zeroing a large document costs a start more than
    // reading it.
    std::size_t capacity = static_cast<std::size_t>(status.st_size) + 1;
    document_bytes read{std::make_unique_for_overwrite<char[]>(capacity), 0};
    for (;;) {
        if (read.size == capacity) {
            // Never more than one byte past the largest.
            if (capacity > largest) {
                problem = too_large;
                return std::nullopt;
            }
            capacity = std::min(std::max(2 * capacity, GROWTH_STEP), largest + 1);
            auto larger = std::make_unique_for_overwrite<char[]>(capacity);
            std::copy_n(read.buffer.get(), read.size, larger.get());
            read.buffer = std::move(larger);
        }
        const ssize_t count = ::read(file.descriptor(), read.data() + read.size, capacity - read.size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (count == 0)
            break;
        read.size += static_cast<std::size_t>(count);
    }
    if (starts_as_soundfont(read.text())) {
        problem = SOUNDFONT_PROBLEM;
        return std::nullopt;
    }
    return read;
}
