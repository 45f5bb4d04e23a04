// MIDI output on Windows: device 0 of winmm, which on a stock Windows is its own software
// synthesizer unless an instrument's driver comes first.

#include "platform/midi_out.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

struct midi_out_device {
    HMIDIOUT handle;
};

midi_out_handle midi_out_open()
{
    HMIDIOUT h = nullptr;
    const MMRESULT result = midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR)
        return new midi_out_device{h};
    // The device is there, but another program holds it; winmm lets one program at a time in.
    if (result == MMSYSERR_ALLOCATED)
        std::fprintf(stderr, "tonestep: no MIDI output device found; device 0 is in use by another program: "
                             "close that program, then run tonestep again\n");
    else
        std::fprintf(stderr, "tonestep: no MIDI output device found; connect a MIDI instrument or install "
                             "a software MIDI synthesizer, then run tonestep again\n");
    return nullptr;
}

void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message)
{
    if (h != nullptr)
        midiOutShortMsg(h->handle, short_message);
}

void midi_out_reset(midi_out_handle h)
{
    if (h != nullptr)
        midiOutReset(h->handle);
}

void midi_out_close(midi_out_handle h)
{
    if (h == nullptr)
        return;
    // A short message has reached the device when midiOutShortMsg returns: nothing is pending.
    midiOutClose(h->handle);
    delete h;
}
