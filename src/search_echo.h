#pragma once

#include <cstddef>
#include <string>

// The words of a search shown as they are typed, on one line of a terminal that each key
// redraws: a carriage return, blanks over what was shown, another carriage return and the
// words. It needs no escape sequence, so that any terminal and a Windows console show it alike.
// A standard output that is no terminal is given none of it: a transcript holds what the search
// found, not each key that typed it.
class search_echo {
public:
    // What redraws the line with the words (valid UTF-8): "/" and as much of their end as fits
    // in the columns of the narrowest terminal, after "..." when they are cut.
    std::string show(const std::string& words);
    // What clears the line, the cursor at its start, where a line is shown; nothing otherwise.
    std::string clear();

private:
    std::size_t shown_columns_ = 0;
    bool shown_ = false;
};
