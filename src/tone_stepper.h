#pragma once

#include "tone_settings.h"

// The whole run: opens the MIDI output device, then each key press selects the next program
// and sounds the test note until the next key press; q ends the run. Returns the process's
// exit status.
int run_tone_stepper(const tone_settings& settings = {});
