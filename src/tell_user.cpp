#include "tell_user.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr char PREFIX[] = "tonestep: ";
constexpr std::size_t LONGEST_AT_ONCE = 1024;

// One call to write, which stderr's own buffering does not split.
void write_line(const char* line, std::size_t length) noexcept
{
#ifdef _WIN32
    [[maybe_unused]] const int ignored = _write(2, line, static_cast<unsigned>(length));
#else
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line, length);
#endif
}

}  // namespace

void tell_user(const char* format, ...)
{
    std::string line = PREFIX;
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length > 0) {
        const std::size_t prefix = line.size();
        line.resize(prefix + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format, arguments);
        line.resize(prefix + static_cast<std::size_t>(length));
    }
    va_end(arguments);
    line += '\n';
    std::fflush(stderr);  // anything a library left there comes first
    write_line(line.data(), line.size());
}

void tell_user_at_once(const char* text) noexcept
{
    char line[LONGEST_AT_ONCE];
    std::size_t length = 0;
    for (const char* part : {PREFIX, text}) {
        for (; *part != '\0' && length < sizeof line - 1; ++part)
            line[length++] = *part;
    }
    line[length++] = '\n';
    write_line(line, length);
}
