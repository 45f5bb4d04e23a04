#include "printable_text.h"

#include "utf8_character.h"

#include <algorithm>
#include <cstddef>
#include <limits>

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

// Characters that change how the text after them is laid out rather than being seen: the
// bidirectional embeddings, overrides and isolates turn the rest of a line around (a name could
// make "tone no 5" read as another number, or hide what follows it), and the line and paragraph
// separators break a line where the terminal's reader expects none.
bool moves_the_text_after_it(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// The first `most` characters of name made printable; the mark after them when there are more.
std::string printable_within(std::string_view name, std::size_t most)
{
    std::string shown;
    shown.reserve(std::min(name.size(), most));
    for (std::size_t characters = 0; !name.empty(); ++characters) {
        if (characters == most) {
            shown += CUT_NAME_MARK;
            break;
        }
        const auto lead = static_cast<unsigned char>(name.front());
        utf8_character c{utf8_character::status::valid, 1, lead};
        if (lead >= 0x80)
            c = decode_utf8({reinterpret_cast<const unsigned char*>(name.data()), name.size()});
        const std::size_t length = c.state == utf8_character::status::valid ? c.length : 0;
        if (length == 0 || is_control(c.code_point) || moves_the_text_after_it(c.code_point)) {
            shown += '?';
            name.remove_prefix(length == 0 ? 1 : length);
        } else {
            shown.append(name.substr(0, length));
            name.remove_prefix(length);
        }
    }
    return shown;
}

}  // namespace

std::string printable(std::string_view name)
{
    return printable_within(name, std::numeric_limits<std::size_t>::max());
}

std::string printable_shown_name(std::string_view name)
{
    return printable_within(name, SHOWN_NAME_CHARACTERS);
}
