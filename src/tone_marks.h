#pragma once

#include "instrument/named_tone.h"

#include <string>
#include <string_view>
#include <vector>

// The tones a person marked while browsing, in the order they were marked, and the lines that
// tell them when the run ends: the options that play each again, and its name where known.
class tone_marks {
public:
    // Marks the tone (its name, if any, in tone.name), or unmarks it if it is marked already;
    // true when it is marked now. A tone is its channel (counted from 0), Bank Select and program.
    bool toggle(const named_tone& tone, int channel);

    // Counts a tone kept marked from before (a marks file's) as marked, after those marked so far;
    // the tone's channel is its own, never -1. A tone marked already stays as it is.
    void keep(const named_tone& tone);

    // Whether the tone, on this channel (counted from 0), is marked.
    bool marked(const named_tone& tone, int channel) const;

    bool empty() const { return marked_.empty(); }

    // One line each, without its line feed: "marked: ", the options (-b, -f, -c where the channel
    // is not 1, then chosen_options, such as -i and -d as the user gave them), and after a tab
    // the tone's name, printed as text.
    std::vector<std::string> lines(const std::vector<std::string>& chosen_options) const;

private:
    std::vector<named_tone> marked_;  // each with its channel, never -1
};

// What a mark's line gives after "marked: ": the options that play the tone (its channel in
// tone.channel, never -1) and, after a tab, its name, as lines() tells them.
std::string mark_options(const named_tone& tone, const std::vector<std::string>& chosen_options);

// The line that tells a marked tone, without its line feed, as printed at the end of the run
// and kept in a marks file.
constexpr std::string_view MARK_LINE_START = "marked: ";

// The options that play the tone again, as a mark's line gives them: "-b MSB[:LSB] " where it
// sends a Bank Select, "-f N", and " -c C" where it sounds on a channel (counted from 0) other
// than the first.
std::string tone_options(const named_tone& tone, int channel);

// A word as a shell takes it back whole: as it is when nothing in it is special, else quoted.
std::string shell_word(const std::string& word);
