#include "platform/linux/audio/pulse_library.h"

#include "platform/posix/shared_library.h"


namespace {

const pulse_functions* open_pulse()
{
    static const shared_library library("libpulse.so.0");
    static pulse_functions functions;
#define TONESTEP_RESOLVE_FUNCTION(name)          \
    if (!library.resolve(functions.name, #name)) \
        return nullptr;
    TONESTEP_PULSE_FUNCTIONS(TONESTEP_RESOLVE_FUNCTION)
#undef TONESTEP_RESOLVE_FUNCTION
    return &functions;
}

}  // namespace

const pulse_functions* pulse_library()
{
    // Opened by the first caller; a second thread asking meanwhile waits for that.
    static const pulse_functions* const functions = open_pulse();
    return functions;
}
