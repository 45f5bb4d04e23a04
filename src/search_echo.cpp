#include "search_echo.h"

#include "printable_text.h"

#include <vector>

namespace {

// Fewer columns than the 80 of the narrowest terminal in use: a line that wrapped would leave
// its first part behind at each redraw, which a carriage return cannot reach.
constexpr std::size_t ECHO_COLUMNS = 76;
constexpr std::string_view SEARCH_MARK = "/";

// The columns a character takes: two for those of East Asian scripts and beyond, which most
// terminals show wide; one otherwise. Counting a narrow one as two only clears a few blanks more.
std::size_t columns_of(unsigned char first_byte, std::size_t length)
{
    if (length >= 4)
        return 2;
    // U+1100 and above take three bytes or more: the first byte of three is 0xE1 or more.
    return length == 3 && first_byte >= 0xE1 ? 2 : 1;
}

std::size_t character_length(unsigned char first_byte)
{
    if (first_byte >= 0xF0)
        return 4;
    if (first_byte >= 0xE0)
        return 3;
    if (first_byte >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

std::string search_echo::show(const std::string& words)
{
    // The words are valid UTF-8 as typed; printable() keeps a terminal's commands out whatever
    // they hold.
    const std::string text = printable(words);
    struct character {
        std::size_t start;
        std::size_t columns;
    };
    std::vector<character> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto first = static_cast<unsigned char>(text[i]);
        const std::size_t length = character_length(first);
        characters.push_back({i, columns_of(first, length)});
        i += length;
    }
    std::size_t columns = SEARCH_MARK.size();
    std::size_t kept = characters.size();
    while (kept > 0 && columns + characters[kept - 1].columns <= ECHO_COLUMNS) {
        columns += characters[kept - 1].columns;
        --kept;
    }
    std::string shown(SEARCH_MARK);
    if (kept > 0) {
        // Cut: the mark takes the place of the characters it needs.
        while (kept < characters.size() && columns + CUT_NAME_MARK.size() > ECHO_COLUMNS) {
            columns -= characters[kept].columns;
            ++kept;
        }
        shown.append(CUT_NAME_MARK);
        columns += CUT_NAME_MARK.size();
    }
    shown.append(text, kept < characters.size() ? characters[kept].start : text.size());
    std::string redraw = clear() + shown;
    shown_columns_ = columns;
    shown_ = true;
    return redraw;
}

std::string search_echo::clear()
{
    if (!shown_)
        return "";
    shown_ = false;
    std::string cleared(1, '\r');
    cleared.append(shown_columns_, ' ');
    cleared.push_back('\r');
    return cleared;
}
