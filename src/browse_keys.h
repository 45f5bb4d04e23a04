#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What a key does when keys browse the tones (--keys).
enum class browse_action {
    next_tone,      // Right, Space
    previous_tone,  // Left, Backspace
    next_bank,      // Up
    previous_bank,  // Down
    program,        // digits, then Enter
    again,          // Enter alone
    release,        // .
    mark,           // m
    search_typing,  // /, then each key that edits the words: words holds them so far
    search,         // Enter after the words: words holds them
    search_next,    // n: the words of the last search again
    search_given_up,  // Escape, or Enter with no words: the words are let go
    help,           // ?
    quit,           // q, Ctrl+C
};

struct browse_command {
    browse_action action;
    int program = 0;  // for browse_action::program, 0..127
    std::string words = {};  // for the searches: the words typed, valid UTF-8
};

// Turns the codes that read_key gives into what they do, one code at a time: a key without a
// character comes as two codes, a prefix whose own code follows (key_code_follows), and a number
// as its digits and Enter, so a code may do nothing yet. A key that does nothing is passed over without a word, as are digits that end in anything
// but Enter, and a number beyond the programs a device has. After /, keys are the words of a
// search until Enter or Escape: characters are added, Backspace takes back the last character,
// control characters and keys without a character are passed over, Ctrl+C still quits.
class browse_keys {
public:
    // own_code_follows: the code is a prefix, and the key's own code is the next one taken.
    std::optional<browse_command> take(int code, bool own_code_follows);

    // Whether the words of a search are being typed: a run stepping on its own waits meanwhile.
    bool typing_words() const { return typing_words_; }

private:
    std::optional<browse_command> take_word_key(int code);

    bool typing_words_ = false;
    std::string words_;             // the words being typed, valid UTF-8
    std::size_t word_characters_ = 0;
    std::string searched_;          // the words of the last search, for n
    bool prefix_read_ = false;      // the next code is the own code of a key without a character
    bool after_carriage_return_ = false;  // a line feed now ends the same line: Enter from a file
    int digits_ = 0;                // how many digits of a number have been typed
    int number_ = 0;
};
