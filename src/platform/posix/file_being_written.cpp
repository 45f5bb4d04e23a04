#include "platform/posix/file_being_written.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

// A path as long as the system takes; a longer one is never opened, so never written.
char name_being_written[PATH_MAX];
std::atomic<bool> named{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

file_being_written::file_being_written(const std::string& path)
{
    named.store(false);
    if (path.size() >= sizeof name_being_written)
        return;
    std::memcpy(name_being_written, path.c_str(), path.size() + 1);
    named.store(true);
}

file_being_written::~file_being_written()
{
    named.store(false);
}

void remove_file_being_written()
{
    if (named.load())
        unlink(name_being_written);
}
