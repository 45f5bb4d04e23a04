#pragma once

#include <cstdint>

// The MIDI output service, narrowed to what the program needs. Each platform provides
// these functions in a source file of its own beside this header.

struct midi_out_device;
// Null when no device could be opened; every call below then does nothing.
using midi_out_handle = midi_out_device*;

// Opens device 0, the first MIDI output device of the system. When there is none, says so
// in one line on standard error and returns null.
midi_out_handle midi_out_open();

// Sends one short message, packed as make_short_message packs it.
void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message);

// Turns off every sounding note on every channel.
void midi_out_reset(midi_out_handle h);

// Closes the device once everything sent has reached it.
void midi_out_close(midi_out_handle h);
