#pragma once

// A recording stand-in for the platform's MIDI output and key input, linked into the
// stepper's unit tests in place of the real ones.

#include "instrument/named_tone.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct fake_platform_state {
    // What read_key and read_key_until return, in order; then KEY_READ_FAILED. KEY_TIMED_OUT is
    // given to read_key as it is, and to read_key_until at once, as if its deadline had passed.
    std::deque<int> keys;
    int input_exit_status = 0;    // what key_input_exit_status answers
    bool device_present = true;   // whether midi_out_open finds a device
    // Whether the device names its programs, as "own <channel>/<bank_msb>/<program>".
    bool device_names_programs = false;
    std::string device_name;      // what midi_out_device_name answers
    tone_list device_tones;       // what midi_out_tones answers
    // From this key read on (counting from 1), standard output is a full disk; 0: never.
    int output_full_from_key = 0;
    // Everything that happened, in order: "open", "out: <text>", "key <code>",
    // "send <bytes in hex>", "reset", "close", "call on a stale handle".
    std::vector<std::string> log;
    // Each call to the MIDI output as logged, with when it was made.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> calls_at;

    // How long each key read takes before it returns its code, so that the time a key comes
    // shows in the deadlines of the reads after it; none by default.
    std::chrono::milliseconds pause_before_each_key{0};
    // Each key read: its deadline (none from read_key), when it was asked for, when it returned,
    // what it returned, and whether keys were to be kept raw from one read to the next then.
    struct key_read {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        std::chrono::steady_clock::time_point called_at;
        std::chrono::steady_clock::time_point returned_at;
        int code;
        bool kept_raw;
    };
    std::vector<key_read> reads;
    bool keys_kept_raw = false;  // as keep_keys_raw_between_reads last set it
    // What midi_thru_program_asked answers, in order; then nothing. The thru's calls are logged
    // as "thru start <input>", "thru start <input> waking keys" (with programs_wake_keys),
    // "thru sound on <channel>", "thru program asked", "thru stop".
    std::deque<int> programs_asked;
    // How many entries the log had when the run took over the requests to terminate; none: never.
    std::optional<std::size_t> termination_handed_to_the_run_at;
};

// Resets the state and starts catching standard output.
void fake_platform_begin(std::deque<int> keys);
// Stops catching standard output and returns the state, with the output still unread logged.
fake_platform_state& fake_platform_end();

fake_platform_state& fake_platform();
