#include "termination_request.h"

#include <atomic>

namespace {

// Written by a signal handler, read by the program's steps: it must never take a lock.
std::atomic<int> requested_by{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void note_termination_request(int signal)
{
    int none = 0;
    requested_by.compare_exchange_strong(none, signal);
}

int termination_request()
{
    return requested_by.load();
}

bool termination_requested()
{
    return termination_request() != 0;
}
