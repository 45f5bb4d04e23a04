#include "printable_text.h"

#include <cstddef>

namespace {

// A terminal takes ESC (and the other C0 controls) as the start of a command: a name holding
// "ESC ] 0 ; ... BEL" sets the window's title, "ESC [ 2 J" clears the screen. Terminals that
// read 8-bit controls take the C1 controls, U+0080 to U+009F, as such commands too, and those
// that do not read UTF-8 take a lone byte 0x9B as CSI. So only well-formed UTF-8 of a
// character that is no control gets through.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of text (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past U+10FFFF) and the
// character; a length of 0 when the first byte starts none.
std::size_t decode(std::string_view text, char32_t& c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
        if (lead == 0xE0)
            second_low = 0xA0;  // below: overlong
        else if (lead == 0xED)
            second_high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07u;
        if (lead == 0xF0)
            second_low = 0x90;  // below: overlong
        else if (lead == 0xF4)
            second_high = 0x8F;  // above: past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i)))
            return 0;
        c = (c << 6) | (byte(i) & 0x3Fu);
    }
    return length;
}

}  // namespace

std::string printable(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        char32_t c = 0;
        const std::size_t length = decode(name, c);
        if (length == 0 || is_control(c)) {
            shown += '?';
            name.remove_prefix(length == 0 ? 1 : length);
        } else {
            shown.append(name.substr(0, length));
            name.remove_prefix(length);
        }
    }
    return shown;
}
