#pragma once

#include "instrument/named_tone.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A marks file (--marks) holds the lines that tell marked tones, as a run prints them at its end,
// of any instrument and device, and whatever else a person or another program put there. It is
// read whole at the start and at each mark, and written whole again: 16 MB holds over a hundred
// thousand marks, more than anyone makes, and is read and written again at a key in a fraction of
// a second; a larger file is no marks file, and is refused rather than rewritten.
constexpr std::size_t LARGEST_MARKS_FILE = 16 * 1024 * 1024;

// A line of the file that marks a tone of this run.
struct kept_mark {
    // Its channel (counted from 0) in tone.channel, never -1; its name as the line gives it, cut
    // to what a line shows.
    named_tone tone;
    // The line's bytes in the file's text, its line end included.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The lines of the text that mark a tone of a run whose chosen options (-d, -s, -i, -m as a
// mark tells them) are these, in the file's order. A line is one when, after "marked: " or not,
// its words as a shell reads them are -b MSB[:LSB] if any, -f PROGRAM, -c CHANNEL if any, and
// then the run's chosen options, the tone's name after a tab if any; a line may end in CR LF. Any
// other line is another run's, or no mark: it is not one of these, and is kept as it is.
std::vector<kept_mark> marks_of_run(std::string_view text, const std::vector<std::string>& chosen_options);

// The text with the tone (its channel in tone.channel) marked, its line added at the end when
// no line marks it yet, or unmarked, every line that marks it taken out; every other byte is
// kept as it is.
std::string text_with_mark(std::string_view text, const named_tone& tone, bool marked,
                           const std::vector<std::string>& chosen_options);

// The words of a line as a shell reads them back from what shell_word gives, split at spaces:
// nullopt where a quote is not closed, or there are more than `most` words.
std::optional<std::vector<std::string>> shell_words(std::string_view text, std::size_t most);
