#pragma once

#include "platform/midi_out.h"
#include "tone_settings.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the command line asks of a run.
struct command_line {
    // Set when the program ends here: after --help or --version (0, or 1 when they could not
    // be written), or a usage error (2), each of which has written its text already.
    std::optional<int> exit_status;
    bool list = false;
    bool list_instruments = false;
    // --inputs: the MIDI inputs --thru can take, for the device chosen.
    bool list_inputs = false;
    // -i: an installed instrument's maker and model, or a document's file; empty: none asked for.
    std::string instrument;
    midi_out_choice device;
    tone_settings settings;
};

// Reads the options as getopt_long reads them, writes the usage or version to standard output
// when asked, and a usage error to standard error as one line about the first fault, ending in
// "Try 'tonestep --help'.".
command_line parse_command_line(int argc, const char* const argv[]);

// Puts `lasting_device` (see midi_out_lasting_device_text), when it is not empty, in place of
// the number that --device gave in the options a mark is told with: a number picks whatever
// device is there once the list has changed.
void name_marked_device_by_what_stays(tone_settings& settings, const std::string& lasting_device);

// A note as a number from 0 to 127, or as a name: a letter from A to G, a sharp (#) or a flat
// (b) if any, and an octave from -1 to 9, where A4 is 69 and C4 is 60.
std::optional<int> parse_note(std::string_view text);

// Up to this many notes sound together as a chord.
constexpr std::size_t MAX_CHORD_NOTES = 8;

// Notes separated by commas, each as parse_note takes it, none twice, at most MAX_CHORD_NOTES;
// otherwise what is wrong with them, in words that end a usage error's line.
std::variant<std::vector<int>, std::string> parse_notes(std::string_view text);

// The time between tones that step on their own: seconds, with decimals or without, from
// MIN_STEP_INTERVAL_SECONDS to MAX_STEP_INTERVAL_SECONDS, to the nearest millisecond.
constexpr double MIN_STEP_INTERVAL_SECONDS = 0.2;
constexpr double MAX_STEP_INTERVAL_SECONDS = 60;
std::optional<std::chrono::milliseconds> parse_step_interval(std::string_view text);

// A whole number in decimal digits from low to high.
std::optional<int> parse_number(std::string_view text, int low, int high);

// MSB, or MSB:LSB, each from 0 to 127; the LSB is -1 when not given, the MSB -1 when given as
// "-" (-:LSB, the LSB alone).
struct bank_select {
    int msb;
    int lsb;
};
std::optional<bank_select> parse_bank(std::string_view text);
