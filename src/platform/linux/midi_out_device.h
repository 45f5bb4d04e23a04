#pragma once

#include "instrument/named_tone.h"
#include "midi/keyboard_thru.h"
#include "tell_user.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One open MIDI output device of whatever kind: an ALSA sequencer port, a JACK MIDI port or the
// built-in synthesizer. Deleting it closes it, once everything sent has reached it.
struct midi_out_device {
    midi_out_device() = default;
    virtual ~midi_out_device() = default;
    midi_out_device(const midi_out_device&) = delete;
    midi_out_device& operator=(const midi_out_device&) = delete;

    // Sends one short message, packed as make_short_message packs it.
    virtual void send(std::uint32_t short_message) = 0;

    // The device's own name for a program, for a device that knows its programs' names (see
    // midi_out_program_name).
    virtual std::optional<std::string> program_name(int /*channel*/, int /*bank_msb*/, int /*bank_lsb*/,
                                                    int /*program*/)
    {
        return std::nullopt;
    }

    // Sends one System Exclusive message, F0 to F7 included (see midi_out_system_exclusive).
    virtual void send_system_exclusive(const std::vector<std::uint8_t>& /*message*/) {}

    // The device's own name, and its tones for a device that knows them (see midi_out_device_name
    // and midi_out_tones).
    virtual std::string name() const { return ""; }
    virtual tone_list tones() { return {}; }

    // While the program is stopped (SIGTSTP): a device that must not hold on to a server while
    // it cannot be served lets go of it in suspend and takes hold again in resume.
    virtual void suspend() {}
    virtual void resume() {}

    // --thru (see midi_thru_start): makes this device's own MIDI input, of its kind (a port of its
    // sequencer client, a JACK MIDI input port of its JACK client, an input beside the built-in
    // synthesizer's audio), connects the keyboard `input` names, and from then on gives `thru` every
    // channel message that comes in and sends on to this device what it forwards, in the order
    // they came. False, with one line said, when no input could be made; a keyboard not found is
    // one line and true. `program_asked` is called, from the input's thread, with each Program
    // Change the keyboard sends; it neither blocks nor allocates.
    virtual bool start_thru(keyboard_thru& /*thru*/, const std::string& /*input*/, void (*/*program_asked*/)(int))
    {
        tell_user("this device cannot be played from a MIDI keyboard (--thru); the run goes on without one");
        return false;
    }
    // Stops taking messages in, then sends on what thru.release_held gives; before the reset.
    virtual void stop_thru() {}
};
