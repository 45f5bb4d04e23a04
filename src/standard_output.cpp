#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int flush_standard_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    // A write that failed before, when the buffer filled, leaves nothing to flush but the
    // stream's error, and its errno, most likely still unchanged.
    return errno != 0 ? errno : EIO;
}

void tell_output_error(int error)
{
    const char* advice = "check where it goes, then run tonestep again";
    if (error == EPIPE)
        advice = "keep its reader open until tonestep ends";
    else if (error == ENOSPC
#ifdef EDQUOT
             || error == EDQUOT
#endif
    )
        advice = "make room on the disk it goes to, then run tonestep again";
    std::fprintf(stderr, "tonestep: cannot write to standard output: %s; %s\n", std::strerror(error), advice);
}

bool flush_listing()
{
    const int error = flush_standard_output();
    if (error != 0 && error != EPIPE)
        tell_output_error(error);
    return error == 0;
}
