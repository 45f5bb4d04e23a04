#pragma once

#include <optional>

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
    help,           // ?
    quit,           // q, Ctrl+C
};

struct browse_command {
    browse_action action;
    int program = 0;  // for browse_action::program, 0..127
};

// Turns the codes that read_key gives into what they do, one code at a time: a key without a
// character comes as two codes, a prefix whose own code follows (key_code_follows), and a number
// as its digits and Enter, so a code may do nothing yet. A key that does nothing is passed over without a word, as are digits that end in anything
// but Enter, and a number beyond the programs a device has.
class browse_keys {
public:
    // own_code_follows: the code is a prefix, and the key's own code is the next one taken.
    std::optional<browse_command> take(int code, bool own_code_follows);

private:
    bool prefix_read_ = false;      // the next code is the own code of a key without a character
    bool after_carriage_return_ = false;  // a line feed now ends the same line: Enter from a file
    int digits_ = 0;                // how many digits of a number have been typed
    int number_ = 0;
};
