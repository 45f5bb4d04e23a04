#pragma once

#include "instrument/named_tone.h"
#include "midi/system_mode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The MIDI output service, narrowed to what the program needs. Each platform provides
// these functions in a source file of its own beside this header.

struct midi_out_device;
// Null when no device could be opened; every call below then does nothing.
using midi_out_handle = midi_out_device*;

// The device a run plays to, as the command line asks for it.
struct midi_out_choice {
    // Empty: device 0, the first device of the list that opens. Digits: that entry of the
    // list. Any other text: the first device whose name holds it, ignoring case.
    std::string device;
    // Not empty: the built-in synthesizer, playing this SoundFont, is the device.
    std::string soundfont;
};

// Looks for the device asked for, without opening it. When it is not there, or cannot be what
// was asked, says so in one line on standard error and returns false: the run must not go on
// with another device. Without a call, midi_out_open opens device 0.
bool midi_out_choose(const midi_out_choice& choice);

// For a device that midi_out_choose picked by its number in the list: the --device text that
// picks it again once other devices have come or gone, its name or another form the platform
// has that stays with the device. Empty when the device was not picked by its number, or when
// nothing but its number names it.
std::string midi_out_lasting_device_text();

// Writes every device that can be chosen to standard output, one a line, numbered from 0 in
// the order in which device 0 is looked for, the chosen one marked. Opens none of them and
// sounds nothing. Returns the exit status. `note_for`, given a device's own name, gives what
// to add at the end of its line (empty: nothing).
int midi_out_list(const std::function<std::string(const std::string& device_name)>& note_for = {});

// Opens the chosen device, never another. When it cannot be opened, says so in one line on
// standard error and returns null.
midi_out_handle midi_out_open();

// Sends one short message, packed as make_short_message packs it.
void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message);

// Turns off every sounding note on every channel.
void midi_out_reset(midi_out_handle h);

// Closes the device once everything sent has reached it.
void midi_out_close(midi_out_handle h);

// The device's own name for a program in a bank (a negative bank_msb or bank_lsb: that Bank
// Select is not sent), on a channel counted from 0, for a device that knows its programs' names;
// nullopt for one that does not.
std::optional<std::string> midi_out_program_name(midi_out_handle h, int channel, int bank_msb, int bank_lsb,
                                                 int program);

// Sends one System Exclusive message, F0 to F7 included, whole, before anything sent after it.
void midi_out_system_exclusive(midi_out_handle h, const std::vector<std::uint8_t>& message);

// The device's own name, as --list shows it without its number and marks; empty for a device
// that names no instrument (the built-in synthesizer).
std::string midi_out_device_name(midi_out_handle h);

// Every tone a device that knows its tones has (the built-in synthesizer: its SoundFont's
// presets), in the order they are stepped through; empty for a device that does not know them.
tone_list midi_out_tones(midi_out_handle h);

// What --tones needs of the device a run would play to, found without opening it: nothing is
// sent and no connection made. The chosen device, or with none chosen the first device that may
// be device 0, as --list shows it.
struct midi_out_unopened {
    // As midi_out_device_name gives it once the device is open.
    std::string device_name;
    // As midi_out_tones gives them once the mode's message (if any) has been sent: the built-in
    // synthesizer's, its SoundFont's presets as read from their headers.
    tone_list tones;
};
// nullopt when there is no device, or the built-in synthesizer's SoundFont cannot be read, which
// one line has said.
std::optional<midi_out_unopened> midi_out_describe_unopened(const std::optional<system_mode>& mode);
