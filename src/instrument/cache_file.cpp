#include "cache_file.h"

#include "platform/posix/file_being_written.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool make_folders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

}  // namespace

bool write_cache_file(const std::string& file, const std::string& text)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0 || !make_folders(file.substr(0, slash)))
        return false;
    std::string temporary = file + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // A run ended by a signal from here on takes the half-written file with it.
    const file_being_written unfinished(temporary);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t wrote = write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        written += static_cast<std::size_t>(wrote);
    }
    const bool whole = written == text.size();
    const bool closed = close(fd) == 0;
    if (!whole || !closed || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
