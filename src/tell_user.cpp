#include "tell_user.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void tell_user(const char* format, ...)
{
    std::string line = "tonestep: ";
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
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
