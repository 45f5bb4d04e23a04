#pragma once

#include "platform/midi_out.h"

#include <optional>
#include <string>

// A MIDI keyboard played through to the open device (--thru): the platform opens a MIDI input of
// the run's own beside the device, of the device's kind, and forwards what comes in to the device
// as keyboard_thru forwards it, on the channel of the tone being auditioned. Each platform
// provides these functions in a source file of its own.

// Writes the MIDI inputs --thru can take, for the device midi_out_choose picked, to standard
// output, one a line, numbered from 0, the one `input` names marked (empty: the first keyboard
// found, as --thru takes it). Opens no device and sounds nothing. Returns the exit status.
int midi_in_list(const std::string& input);

// Opens the run's own MIDI input beside the open device h, connects the keyboard `input` names
// as --device names a device (a number from midi_in_list, part of its name, an address or port
// name; empty: the first keyboard found), and from then on forwards what it plays to h. With no
// keyboard found, or not the one asked for, says so in one line, with how to connect one, and the
// input stays for a patchbay. False, with one line said, when no input could be made at all. The
// run goes on either way. With programs_wake_keys (the run browses with keys), each Program Change
// the keyboard sends wakes the wait for a key (KEY_PROGRAM_ASKED); without it none ever does, and
// a wait for a key never returns KEY_PROGRAM_ASKED.
bool midi_thru_start(midi_out_handle h, const std::string& input, bool programs_wake_keys);

// The channel (0..15) the tone being auditioned sounds on: what is forwarded goes there from now on.
// Called before midi_thru_start too, for the channel the keyboard's first message goes to.
void midi_thru_sound_on(midi_out_handle h, int channel);

// The program (0..127) of the latest Program Change the keyboard sent since the last call, if any.
// Key input wakes a wait for a key when one comes (KEY_PROGRAM_ASKED).
std::optional<int> midi_thru_program_asked(midi_out_handle h);

// Stops taking messages in, then releases every note forwarded and still held and lifts every
// pedal, each on the channel it went to, and closes the input. Called before midi_out_reset; does
// nothing when midi_thru_start was not called.
void midi_thru_stop(midi_out_handle h);
