#pragma once

#include "platform/midi_out.h"
#include "tone_settings.h"

#include <optional>
#include <string_view>

// What the command line asks of a run.
struct command_line {
    // Set when the program ends here: after --help or --version (0, or 1 when they could not
    // be written), or a usage error (2), each of which has written its text already.
    std::optional<int> exit_status;
    bool list = false;
    bool list_instruments = false;
    // -i: an installed instrument's maker and model, or a document's file; empty: none asked for.
    std::string instrument;
    midi_out_choice device;
    tone_settings settings;
};

// Reads the options as getopt_long reads them, writes the usage or version to standard output
// when asked, and a usage error to standard error as one line about the first fault, ending in
// "Try 'tonestep --help'.".
command_line parse_command_line(int argc, const char* const argv[]);

// A note as a number from 0 to 127, or as a name: a letter from A to G, a sharp (#) or a flat
// (b) if any, and an octave from -1 to 9, where A4 is 69 and C4 is 60.
std::optional<int> parse_note(std::string_view text);

// A whole number in decimal digits from low to high.
std::optional<int> parse_number(std::string_view text, int low, int high);

// MSB, or MSB:LSB, each from 0 to 127; the LSB is -1 when not given.
struct bank_select {
    int msb;
    int lsb;
};
std::optional<bank_select> parse_bank(std::string_view text);
