/*
 * Flattens a stat result into plain integers that can be compared, each timestamp becoming one
 * 64-bit count of nanoseconds.
 */
#include "document_state.h"

#include <sys/stat.h>

namespace {

constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * NANOSECONDS_PER_SECOND + time.tv_nsec;
}

}  // namespace

document_state document_state_of(const struct stat& status)
{
    document_state state;
    // A negative size is taken as 0, since the cast would turn it into a huge unsigned number.
    state.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    state.modified_ns = nanoseconds(status.st_mtim);
    state.changed_ns = nanoseconds(status.st_ctim);
    state.inode = static_cast<std::uint64_t>(status.st_ino);
    state.device = static_cast<std::uint64_t>(status.st_dev);
    return state;
}
