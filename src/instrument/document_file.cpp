#include "document_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t GROWTH_STEP = 4096;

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

std::optional<std::string> read_document_file(const std::string& path, std::size_t largest, std::string& problem)
{
    // O_NONBLOCK: opening a named pipe must not wait for a writer that never comes.
    const open_file file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
        problem = too_large;
        return std::nullopt;
    }

    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        // Room past what fstat said, to see a file that has grown since; never more than one byte
        // past the largest.
        if (filled == text.size()) {
            if (text.size() > largest) {
                problem = too_large;
                return std::nullopt;
            }
            text.resize(std::min(std::max(2 * text.size(), GROWTH_STEP), largest + 1));
        }
        const ssize_t count = ::read(file.descriptor(), text.data() + filled, text.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    text.resize(filled);
    return text;
}
