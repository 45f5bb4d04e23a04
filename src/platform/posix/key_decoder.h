#pragma once

#include <cstddef>
#include <span>

// Turns the bytes that a terminal, or a pipe, sends for one key press into the codes that a
// Windows console's _getch gives for the same key.
struct decoded_key {
    enum class outcome {
        key,          // codes[0..code_count) are the key's codes
        passed_over,  // a sequence with no code of its own (unknown), consumed whole
        need_more,    // the bytes so far begin a longer key; wait for the rest
    };
    outcome result = outcome::need_more;
    std::size_t length = 0;  // bytes taken from the front of the input
    int codes[2] = {0, 0};   // a character's code, or a prefix (0 or 224) then the key's code
    int code_count = 0;
};

// input_complete says that no further byte will come for this key (the short wait for the
// rest of an escape sequence ran out, or input ended). A partial sequence is then decided on
// what there is: the result is a key or passed_over with a length of at least 1 (empty bytes
// alone give need_more). A decision made while more may come is final: bytes that arrive
// later never change it. need_more comes only for fewer bytes than the longest sequence
// waited for (32), so a reader never holds more than that of an unfinished key.
decoded_key decode_key(std::span<const unsigned char> bytes, bool input_complete);
