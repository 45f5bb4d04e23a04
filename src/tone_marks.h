#pragma once

#include "instrument/named_tone.h"

#include <string>
#include <vector>

// The tones a person marked while browsing, in the order they were marked, and the lines that
// tell them when the run ends: the options that play each again, and its name where known.
class tone_marks {
public:
    // Marks the tone (its name, if any, in tone.name), or unmarks it if it is marked already;
    // true when it is marked now. A tone is its channel (counted from 0), Bank Select and program.
    bool toggle(const named_tone& tone, int channel);

    // One line each, without its line feed: "marked: ", the options (-b, -f, -c where the channel
    // is not 1, then chosen_options, such as -i and -d as the user gave them), and after a tab
    // the tone's name, printed as text.
    std::vector<std::string> lines(const std::vector<std::string>& chosen_options) const;

private:
    std::vector<named_tone> marked_;  // each with its channel, never -1
};

// The options that play the tone again, as a mark's line gives them: "-b MSB[:LSB] " where it
// sends a Bank Select, "-f N", and " -c C" where it sounds on a channel (counted from 0) other
// than the first.
std::string tone_options(const named_tone& tone, int channel);

// A word as a shell takes it back whole: as it is when nothing in it is special, else quoted.
std::string shell_word(const std::string& word);
