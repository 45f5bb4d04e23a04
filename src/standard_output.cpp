#include "standard_output.h"

#include "tell_user.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <cstdlib>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool disk_full(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

}  // namespace

int flush_standard_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    // A write that failed before, when the buffer filled, leaves nothing to flush but the
    // stream's error, and its errno, most likely still unchanged.
    const int error = errno != 0 ? errno : EIO;
#ifdef _WIN32
    // Windows tells of a pipe whose reader has gone as ERROR_NO_DATA (Wine as
    // ERROR_PIPE_NOT_CONNECTED), which its C library turns into EINVAL.
    if (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_PIPE_NOT_CONNECTED || _doserrno == ERROR_BROKEN_PIPE)
        return EPIPE;
#endif
    return error;
}

void tell_output_error(int error)
{
    const char* advice = "check where it goes, then run tonestep again";
    if (error == EPIPE)
        advice = "keep its reader open until tonestep ends";
    else if (disk_full(error))
        advice = "free some space on its disk";
    tell_user("cannot write to standard output: %s; %s", std::strerror(error), advice);
}

bool flush_listing()
{
    const int error = flush_standard_output();
    if (error != 0 && error != EPIPE)
        tell_output_error(error);
    return error == 0;
}

bool standard_output_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}
