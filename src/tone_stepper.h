#pragma once

// The whole run: opens MIDI output device 0, then each key press selects the next program
// on channel 1 and sounds the test note until the next key press; q ends the run.
// Returns the process's exit status.
int run_tone_stepper();
