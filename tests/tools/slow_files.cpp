// Makes a program slow at the files of one folder, as a slow disk or a network file system
// would: loaded with LD_PRELOAD, it waits before each open that succeeds and before each read or
// write of a file under the folder, and notes each wait first in a file of its own, so that a test
// knows what the program is doing and for how long it will be doing it. It changes nothing the
// program reads or writes, and every call still does what it did.
//
// TONESTEP_SLOW_FOLDER: the folder (an absolute path, as the kernel names it); unset: nothing waits.
// TONESTEP_SLOW_MS: how long each wait lasts, in milliseconds.
// TONESTEP_SLOW_CALLS: which calls wait, of "open", "read" and "write", with commas between;
// unset: all three.
// TONESTEP_SLOW_NOTICES: a file to which a line "open PATH", "read PATH" or "write PATH" is
// appended as each wait begins.
//
// A wait is not cut short by a signal whose handler returns, as a disk's is not: a program that
// goes on after a handler finds the call it made still waiting.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function* next_definition(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

using open_function = int(const char*, int, ...);
using openat_function = int(int, const char*, int, ...);
using read_function = ssize_t(int, void*, size_t);
using pread_function = ssize_t(int, void*, size_t, off_t);
using write_function = ssize_t(int, const void*, size_t);

write_function* real_write()
{
    static write_function* const function = next_definition<write_function>("write");
    return function;
}

// The folder with a slash after it; empty when none is set.
const char* slow_folder()
{
    static const char* const folder = [] {
        const char* set = std::getenv("TONESTEP_SLOW_FOLDER");
        if (set == nullptr || set[0] != '/')
            return "";
        static char with_slash[PATH_MAX];
        const std::size_t length = std::strlen(set);
        if (length + 2 > sizeof with_slash)
            return "";
        std::memcpy(with_slash, set, length);
        with_slash[length] = '/';
        with_slash[length + 1] = '\0';
        return static_cast<const char*>(with_slash);
    }();
    return folder;
}

// The file open at the descriptor, when it is under the folder.
bool under_slow_folder(int descriptor, char (&path)[PATH_MAX])
{
    const char* folder = slow_folder();
    if (folder[0] == '\0' || descriptor < 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return std::strncmp(path, folder, std::strlen(folder)) == 0;
}

void note(const char* what, const char* path)
{
    static const int notices = [] {
        const char* file = std::getenv("TONESTEP_SLOW_NOTICES");
        open_function* const open_file = next_definition<open_function>("open");
        return file == nullptr ? -1 : open_file(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    if (notices < 0)
        return;
    // One write, so that a line is never split by another thread's.
    char line[PATH_MAX + 16];
    const int length = std::snprintf(line, sizeof line, "%s %s\n", what, path);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line)
        real_write()(notices, line, static_cast<std::size_t>(length));
}

// Waits the whole time, whatever signals come meanwhile.
void wait_as_a_slow_disk()
{
    const char* set = std::getenv("TONESTEP_SLOW_MS");
    const long milliseconds = set == nullptr ? 0 : std::strtol(set, nullptr, 10);
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    const int saved_errno = errno;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

bool slowed(const char* what)
{
    const char* calls = std::getenv("TONESTEP_SLOW_CALLS");
    if (calls == nullptr)
        return true;
    const std::size_t length = std::strlen(what);
    for (const char* at = std::strstr(calls, what); at != nullptr; at = std::strstr(at + 1, what))
        if ((at == calls || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
            return true;
    return false;
}

void slow_down(const char* what, int descriptor)
{
    char path[PATH_MAX];
    if (!slowed(what) || !under_slow_folder(descriptor, path))
        return;
    note(what, path);
    wait_as_a_slow_disk();
}

int opened(int descriptor)
{
    slow_down("open", descriptor);
    return descriptor;
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                         : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    static open_function* const real = next_definition<open_function>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return opened(real(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    static open_function* const real = next_definition<open_function>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return opened(real(path, flags, mode));
}

int openat(int folder, const char* path, int flags, ...)
{
    static openat_function* const real = next_definition<openat_function>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return opened(real(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...)
{
    static openat_function* const real = next_definition<openat_function>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return opened(real(folder, path, flags, mode));
}

ssize_t read(int descriptor, void* into, size_t count)
{
    static read_function* const real = next_definition<read_function>("read");
    slow_down("read", descriptor);
    return real(descriptor, into, count);
}

ssize_t pread(int descriptor, void* into, size_t count, off_t offset)
{
    static pread_function* const real = next_definition<pread_function>("pread");
    slow_down("read", descriptor);
    return real(descriptor, into, count, offset);
}

ssize_t pread64(int descriptor, void* into, size_t count, off_t offset)
{
    static pread_function* const real = next_definition<pread_function>("pread64");
    slow_down("read", descriptor);
    return real(descriptor, into, count, offset);
}

ssize_t write(int descriptor, const void* from, size_t count)
{
    slow_down("write", descriptor);
    return real_write()(descriptor, from, count);
}

}  // extern "C"
