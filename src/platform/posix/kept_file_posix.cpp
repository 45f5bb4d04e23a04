#include "platform/kept_file.h"

#include "platform/posix/file_being_written.h"
#include "termination_request.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Another run holds the lock only while it reads and writes a file of LARGEST_MARKS_FILE at
// most, well under a second; a lock held for longer is another program's, which is not waited on
// for ever.
constexpr std::chrono::seconds LONGEST_LOCK_WAIT{5};
constexpr std::chrono::milliseconds LOCK_RETRY{10};

class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errno_text()
{
    return std::strerror(errno);
}

const char* kind_refused(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    return "it is no regular file";
}

std::string size_text(std::size_t bytes)
{
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    return bytes % MEBIBYTE == 0 ? std::to_string(bytes / MEBIBYTE) + " MB" : std::to_string(bytes) + " bytes";
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path leads to: a marks file that is a link (kept with a person's other settings
// elsewhere) stays one, and the file it leads to is the one written again beside itself.
std::string file_led_to(const std::string& path)
{
    char* const resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

// The whole of an open regular file, no more than `largest` bytes.
std::optional<std::string> read_whole(int fd, const struct stat& status, std::size_t largest, std::string& problem)
{
    const std::string too_large = "it is larger than " + size_text(largest) + ", more than any marks file holds";
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > largest) {
        problem = too_large;
        return std::nullopt;
    }
    std::string text;
    // One byte more than fstat said, so that a file that grew since is seen to.
    text.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (text.size() > largest) {
                problem = too_large;
                return std::nullopt;
            }
            text.resize(std::min(2 * text.size() + 4096, largest + 1));
        }
        const ssize_t count = pread(fd, text.data() + size, text.size() - size, static_cast<off_t>(size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            problem = errno_text();
            return std::nullopt;
        }
        if (count == 0)
            break;
        size += static_cast<std::size_t>(count);
    }
    text.resize(size);
    return text;
}

// Opens the file for reading, or creates it, without waiting on a named pipe, a lease or a
// terminal; refuses anything that is no regular file.
int open_regular(const std::string& path, int flags, struct stat& status, std::string& problem)
{
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem = errno_text();
        return -1;
    }
    if (fstat(fd, &status) != 0) {
        problem = errno_text();
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = kind_refused(status.st_mode);
        close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace

std::optional<std::string> read_kept_file(const std::string& given, std::size_t largest, std::string& problem)
{
    const std::string path = file_led_to(given);
    struct stat status {};
    descriptor file(open_regular(path, O_RDONLY, status, problem));
    if (file.get() < 0) {
        if (errno != ENOENT)
            return std::nullopt;
        problem.clear();
    } else {
        if (access(path.c_str(), W_OK) != 0) {
            problem = errno_text();
            return std::nullopt;
        }
    }
    // A new file is written beside it, and renamed over it: the folder must take it.
    if (access(folder_of(path).c_str(), W_OK | X_OK) != 0) {
        problem = "its folder cannot be written: " + errno_text();
        return std::nullopt;
    }
    if (file.get() < 0)
        return std::string();
    return read_whole(file.get(), status, largest, problem);
}

bool rewrite_kept_file(const std::string& given, std::size_t largest,
                       const std::function<std::string(std::string_view)>& change, std::string& problem)
{
    const std::string path = file_led_to(given);
    // The lock is the file's own, taken on the file as it is named once it is held: a run that
    // waited on a file that another then renamed its new one over opens the new one.
    descriptor file;
    struct stat status {};
    const auto give_up = std::chrono::steady_clock::now() + LONGEST_LOCK_WAIT;
    for (;;) {
        file.reset(open_regular(path, O_RDWR | O_CREAT, status, problem));
        if (file.get() < 0)
            return false;
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                problem = "it cannot be locked: " + errno_text();
                return false;
            }
            if (termination_requested()) {
                problem = "the run was asked to end while it waited for another run's lock";
                return false;
            }
            if (std::chrono::steady_clock::now() > give_up) {
                problem = "another program has held it locked for " + std::to_string(LONGEST_LOCK_WAIT.count()) + " seconds";
                return false;
            }
            std::this_thread::sleep_for(LOCK_RETRY);
            continue;
        }
        struct stat named {};
        if (fstat(file.get(), &status) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == status.st_dev &&
            named.st_ino == status.st_ino)
            break;
    }
    const auto text = read_whole(file.get(), status, largest, problem);
    if (!text)
        return false;
    const std::string changed = change(*text);
    if (changed == *text)
        return true;

    std::string temporary = path + ".XXXXXX";
    const int made = mkstemp(temporary.data());
    if (made < 0) {
        problem = "a new one cannot be written beside it: " + errno_text();
        return false;
    }
    descriptor written(made);
    const file_being_written unfinished(temporary);
    const bool whole = fchmod(written.get(), status.st_mode & 07777) == 0 && write_all(written.get(), changed) &&
                       fsync(written.get()) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
    if (!whole) {
        problem = errno_text();
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts once the folder that holds it is synced. O_DIRECTORY refuses anything
    // else before it is opened; O_NONBLOCK keeps it so should the folder be swapped for a FIFO.
    const descriptor folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() >= 0)
        fsync(folder.get());
    return true;
}
