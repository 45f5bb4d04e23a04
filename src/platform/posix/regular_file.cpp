#include "platform/posix/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What a file is when it is not a regular one: none of these is ever read.
const char* kind_refused(mode_t mode)
{
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    return "it is no regular file";
}

}  // namespace

std::shared_ptr<const regular_file> regular_file::open(const std::filesystem::path& path, std::string& problem)
{
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer, and a file another
    // program holds a lease on fails instead of waiting for it; both are refused. O_NOCTTY: a
    // terminal named in place of a file must not become the program's own.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        problem = std::strerror(errno);
        close(descriptor);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = kind_refused(status.st_mode);
        close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<const regular_file>(new regular_file(path, descriptor, status));
}

regular_file::regular_file(std::filesystem::path path, int descriptor, const struct stat& status)
    : path_(std::move(path)), descriptor_(descriptor), status_(status)
{
}

regular_file::~regular_file()
{
    close(descriptor_);
}

std::string regular_file::name_for_libraries() const
{
    return "/proc/self/fd/" + std::to_string(descriptor_);
}
