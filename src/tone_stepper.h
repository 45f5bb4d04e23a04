#pragma once

#include "instrument/instrument.h"
#include "tone_settings.h"

#include <functional>
#include <optional>
#include <string>

// Where the names and banks of a run's tones come from, besides the device itself.
struct tone_source {
    // The instrument the user named (-i).
    std::optional<instrument> named;
    // Otherwise, the instrument a device's own name says it is, if any; may be empty.
    std::function<std::optional<instrument>(const std::string& device_name)> named_by_device;
};

// The whole run: opens the MIDI output device, then each key press selects the next tone and
// sounds the test note until the next key press; q ends the run. Returns the process's exit
// status.
int run_tone_stepper(const tone_settings& settings = {}, const tone_source& source = {});
