#pragma once

#include <windows.h>
#include <mmsystem.h>

// An open winmm output device, shared by the output and the keyboard played through it (--thru),
// whose messages winmm hands to a callback of its own thread.
struct midi_out_device {
    HMIDIOUT handle;
    UINT number;
    // Held around every message sent, so that the keyboard's messages and the run's own reach the
    // device whole and in the order they were sent: a note never lands inside a System Exclusive
    // message, nor a Program Change between a note and the re-channelled release that follows it.
    // winmm allows a callback to enter one.
    CRITICAL_SECTION sending;
};

// Holds the device's sending for as long as it lives.
class sending_to {
public:
    explicit sending_to(midi_out_device& device) : device_(device) { EnterCriticalSection(&device_.sending); }
    ~sending_to() { LeaveCriticalSection(&device_.sending); }
    sending_to(const sending_to&) = delete;
    sending_to& operator=(const sending_to&) = delete;

private:
    midi_out_device& device_;
};
