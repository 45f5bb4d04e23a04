#pragma once

#include <pulse/pulseaudio.h>

// The functions of libpulse that tonestep calls, from the library opened while the program runs
// (see shared_library.h): most runs play through JACK or an instrument and never need it.
#define TONESTEP_PULSE_FUNCTIONS(FUNCTION)  \
    FUNCTION(pa_threaded_mainloop_new)      \
    FUNCTION(pa_threaded_mainloop_free)     \
    FUNCTION(pa_threaded_mainloop_start)    \
    FUNCTION(pa_threaded_mainloop_stop)     \
    FUNCTION(pa_threaded_mainloop_lock)     \
    FUNCTION(pa_threaded_mainloop_unlock)   \
    FUNCTION(pa_threaded_mainloop_wait)     \
    FUNCTION(pa_threaded_mainloop_signal)   \
    FUNCTION(pa_threaded_mainloop_get_api)  \
    FUNCTION(pa_threaded_mainloop_set_name) \
    FUNCTION(pa_context_new)                \
    FUNCTION(pa_context_set_state_callback) \
    FUNCTION(pa_context_connect)            \
    FUNCTION(pa_context_get_state)          \
    FUNCTION(pa_context_disconnect)         \
    FUNCTION(pa_context_unref)              \
    FUNCTION(pa_context_rttime_new)         \
    FUNCTION(pa_context_rttime_restart)     \
    FUNCTION(pa_rtclock_now)                \
    FUNCTION(pa_stream_new)                 \
    FUNCTION(pa_stream_set_state_callback)  \
    FUNCTION(pa_stream_set_write_callback)  \
    FUNCTION(pa_stream_connect_playback)    \
    FUNCTION(pa_stream_get_state)           \
    FUNCTION(pa_stream_begin_write)         \
    FUNCTION(pa_stream_write)               \
    FUNCTION(pa_stream_cork)                \
    FUNCTION(pa_stream_flush)               \
    FUNCTION(pa_stream_disconnect)          \
    FUNCTION(pa_stream_unref)               \
    FUNCTION(pa_operation_unref)            \
    FUNCTION(pa_operation_cancel)           \
    FUNCTION(pa_context_get_server_info)    \
    FUNCTION(pa_mainloop_new)               \
    FUNCTION(pa_mainloop_free)              \
    FUNCTION(pa_mainloop_get_api)           \
    FUNCTION(pa_mainloop_prepare)           \
    FUNCTION(pa_mainloop_poll)              \
    FUNCTION(pa_mainloop_dispatch)

struct pulse_functions {
#define TONESTEP_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
    TONESTEP_PULSE_FUNCTIONS(TONESTEP_DECLARE_FUNCTION)
#undef TONESTEP_DECLARE_FUNCTION
};

// libpulse, opened the first time it is asked for and kept; null when it cannot be opened.
const pulse_functions* pulse_library();
