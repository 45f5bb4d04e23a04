#pragma once

#include <string>
#include <string_view>

// Text from a file of unknown encoding, made UTF-8. Files written on Windows are mostly in its
// Western code page (1252); those written since are mostly UTF-8 already.

// Whether the bytes are UTF-8 as they stand (ASCII is).
bool is_utf8_text(std::string_view bytes);

// The bytes read as Windows-1252: ASCII kept, each byte from 0x80 up one character, the five
// bytes the code page leaves undefined U+FFFD.
std::string utf8_from_windows_1252(std::string_view bytes);
