#pragma once

#include "midi/system_mode.h"
#include "stepper_constants.h"

#include <optional>

// What a run plays, as the command line chose it; the defaults are a run given no arguments.
struct tone_settings {
    int channel = 0;  // counted from 0, as it travels in the status byte: a person's channel 1
    // Bank Select sent before each Program Change; a negative value is not sent.
    int bank_msb = -1;
    int bank_lsb = -1;
    int note = TEST_NOTE;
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
};
