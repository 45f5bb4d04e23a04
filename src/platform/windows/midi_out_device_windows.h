#pragma once

#include <windows.h>
#include <mmsystem.h>

// An open winmm output device, shared by the output and the keyboard played through it (--thru),
// whose messages winmm hands to a callback of its own thread.
struct midi_out_device {
    HMIDIOUT handle;
    UINT number;
};

// Held around every message sent to the device, so that the keyboard's messages and the run's own
// reach it whole and in the order they were sent: a note never lands inside a System Exclusive
// message, nor a Program Change between a note and the re-channelled release that follows it.
// winmm allows a callback to take it. It is the process's, not a device's: a callback that winmm
// makes late, as the input closes, must still find it there after the device has gone.
class sending_to_device {
public:
    sending_to_device();
    ~sending_to_device();
    sending_to_device(const sending_to_device&) = delete;
    sending_to_device& operator=(const sending_to_device&) = delete;
};
