#pragma once

// Fixed for every run; none of them is configurable.
constexpr int QUIT_KEY = 'q';  // 113; an upper-case Q starts a tone like any other key
constexpr int TEST_NOTE = 69;  // A above middle C, 440 Hz
constexpr int TEST_VELOCITY = 100;
