#include "platform/linux/fluidsynth/fluidsynth_library.h"

#include "platform/posix/shared_library.h"

#include <glib.h>


namespace {

// FluidSynth 2's library.
static_assert(FLUIDSYNTH_VERSION_MAJOR == 2, "tonestep opens libfluidsynth.so.3, FluidSynth 2's library");
constexpr const char* FLUIDSYNTH_SONAME = "libfluidsynth.so.3";
// FluidSynth links GLib; libinstpatch, which FluidSynth asks about any file its own loader
// refuses, reports through it.
constexpr const char* GLIB_SONAME = "libglib-2.0.so.0";

void ignore_fluid_message(int, const char*, void*) {}
void ignore_glib_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

const fluidsynth_functions* open_fluidsynth()
{
    static const shared_library library(FLUIDSYNTH_SONAME);
    static fluidsynth_functions functions;
    if (!library.is_open())
        return nullptr;
#define TONESTEP_RESOLVE_FUNCTION(name)          \
    if (!library.resolve(functions.name, #name)) \
        return nullptr;
    TONESTEP_FLUIDSYNTH_FUNCTIONS(TONESTEP_RESOLVE_FUNCTION)
#undef TONESTEP_RESOLVE_FUNCTION
    for (int level = 0; level < LAST_LOG_LEVEL; ++level)
        functions.fluid_set_log_function(level, ignore_fluid_message, nullptr);
    const shared_library glib(GLIB_SONAME);
    decltype(&g_log_set_default_handler) set_default_handler = nullptr;
    if (glib.resolve(set_default_handler, "g_log_set_default_handler"))
        set_default_handler(ignore_glib_message, nullptr);
    return &functions;
}

}  // namespace

const fluidsynth_functions* fluidsynth_library()
{
    // Opened by the first caller; a second thread asking meanwhile waits for that.
    static const fluidsynth_functions* const functions = open_fluidsynth();
    return functions;
}
