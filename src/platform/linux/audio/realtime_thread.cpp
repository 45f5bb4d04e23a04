#include "platform/linux/audio/realtime_thread.h"

#include "platform/posix/shared_library.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

// As the fluidsynth player's audio thread has it, below PipeWire's own (88), which the sound
// passes through after ours; RealtimeKit grants at most 20 by default.
constexpr int PRIORITY = 60;
constexpr int REALTIMEKIT_PRIORITY = 20;
// A real-time thread that never sleeps would take a processor for good: the kernel stops the
// program once one has run this long without a break. RealtimeKit asks for such a limit, at
// most 200 ms.
constexpr rlim_t LONGEST_RUN_MICROSECONDS = 200000;

bool set_run_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= LONGEST_RUN_MICROSECONDS)
        return true;
    limit.rlim_cur = LONGEST_RUN_MICROSECONDS;
    limit.rlim_max = LONGEST_RUN_MICROSECONDS;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// libdbus, opened only here: a desktop has it, with RealtimeKit on the system bus.
struct dbus_functions {
    decltype(&dbus_error_init) error_init = nullptr;
    decltype(&dbus_error_free) error_free = nullptr;
    decltype(&dbus_bus_get_private) bus_get_private = nullptr;
    decltype(&dbus_connection_set_exit_on_disconnect) set_exit_on_disconnect = nullptr;
    decltype(&dbus_message_new_method_call) new_method_call = nullptr;
    decltype(&dbus_message_append_args) append_args = nullptr;
    decltype(&dbus_connection_send_with_reply_and_block) send_with_reply_and_block = nullptr;
    decltype(&dbus_message_unref) message_unref = nullptr;
    decltype(&dbus_connection_close) connection_close = nullptr;
    decltype(&dbus_connection_unref) connection_unref = nullptr;
};

bool ask_realtimekit(std::uint64_t thread)
{
    const shared_library library("libdbus-1.so.3");
    dbus_functions dbus;
    if (!library.resolve(dbus.error_init, "dbus_error_init") || !library.resolve(dbus.error_free, "dbus_error_free") ||
        !library.resolve(dbus.bus_get_private, "dbus_bus_get_private") ||
        !library.resolve(dbus.set_exit_on_disconnect, "dbus_connection_set_exit_on_disconnect") ||
        !library.resolve(dbus.new_method_call, "dbus_message_new_method_call") ||
        !library.resolve(dbus.append_args, "dbus_message_append_args") ||
        !library.resolve(dbus.send_with_reply_and_block, "dbus_connection_send_with_reply_and_block") ||
        !library.resolve(dbus.message_unref, "dbus_message_unref") ||
        !library.resolve(dbus.connection_close, "dbus_connection_close") ||
        !library.resolve(dbus.connection_unref, "dbus_connection_unref"))
        return false;
    DBusError error;
    dbus.error_init(&error);
    DBusConnection* bus = dbus.bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (bus == nullptr) {
        dbus.error_free(&error);
        return false;
    }
    dbus.set_exit_on_disconnect(bus, false);
    bool granted = false;
    if (DBusMessage* call = dbus.new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                 "org.freedesktop.RealtimeKit1", "MakeThreadRealtime")) {
        dbus_uint64_t id = thread;
        dbus_uint32_t priority = REALTIMEKIT_PRIORITY;
        if (dbus.append_args(call, DBUS_TYPE_UINT64, &id, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID)) {
            // The answer comes within milliseconds; the limit is for a bus that gives none.
            constexpr int ANSWER_LIMIT_MS = 500;
            DBusMessage* reply = dbus.send_with_reply_and_block(bus, call, ANSWER_LIMIT_MS, &error);
            granted = reply != nullptr;
            if (reply != nullptr)
                dbus.message_unref(reply);
        }
        dbus.message_unref(call);
    }
    dbus.error_free(&error);
    dbus.connection_close(bus);
    dbus.connection_unref(bus);
    return granted;
}

}  // namespace

bool make_this_thread_realtime()
{
    if (!set_run_limit())
        return false;
    sched_param parameters{};
    parameters.sched_priority = PRIORITY;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0)
        return true;
    return ask_realtimekit(static_cast<std::uint64_t>(syscall(SYS_gettid)));
}
