#pragma once

#include "midi/system_mode.h"
#include "stepper_constants.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What a run plays, as the command line chose it; the defaults are a run given no arguments.
struct tone_settings {
    int channel = 0;  // counted from 0, as it travels in the status byte: a person's channel 1
    // The channel was given (-c): a walk goes through the tones that sound on it, the drum kits
    // alone on the percussion channel, rather than each tone on the channel that plays it.
    bool channel_chosen = false;
    // Bank Select sent before each Program Change; a negative value is not sent.
    int bank_msb = -1;
    int bank_lsb = -1;
    // The test note, or the notes of a chord, started together and released together.
    std::vector<int> notes = {TEST_NOTE};
    int velocity = TEST_VELOCITY;
    int first_program = 0;
    // Each tone line carries the tone's name after its number.
    bool names = false;
    // Every tone the instrument names is stepped through, bank by bank, each with its own Bank
    // Select, instead of the programs of one bank.
    bool all_tones = false;
    // Put into this mode by its System Exclusive message once the device opens.
    std::optional<system_mode> mode;
    // The device was named by the user: when it cannot be opened, the run ends there, before
    // the prompt, rather than going on in silence.
    bool device_named = false;
    // Keys browse the tones (next, previous, bank, a number, marks) instead of each key stepping
    // to the next and the one after releasing it.
    bool browse_keys = false;
    // The next tone is selected each time this passes, without a key.
    std::optional<std::chrono::milliseconds> step_interval;
    // --thru: a MIDI keyboard plays the tone being auditioned, from the input this names (empty:
    // the first keyboard found).
    std::optional<std::string> thru;
    // The options of the run that choose what plays (the device, the instrument, the mode) as the
    // user gave them, word by word: a marked tone is told with them, so that it can be played again.
    std::vector<std::string> chosen_options;
};
