#pragma once

#include <cstddef>
#include <span>

// One character of UTF-8 text, as read from the start of some bytes.
struct utf8_character {
    // incomplete: the bytes end before the character does.
    enum class status { valid, incomplete, invalid };
    status state = status::invalid;
    std::size_t length = 0;
    char32_t code_point = 0;
};

// The character of two to four bytes at the start of bytes (not empty). Accepts only the shortest
// form of code points up to U+10FFFF, surrogates excluded (Unicode's table of well-formed byte
// sequences): anything else, ASCII too, is invalid, for the caller to take byte by byte.
utf8_character decode_utf8(std::span<const unsigned char> bytes);
