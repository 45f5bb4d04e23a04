#pragma once

// The quit key is fixed; the note and velocity are what a run plays when the command line
// does not choose others.
constexpr int QUIT_KEY = 'q';  // 113; an upper-case Q starts a tone like any other key
constexpr int TEST_NOTE = 69;  // A above middle C, 440 Hz
constexpr int TEST_VELOCITY = 100;
