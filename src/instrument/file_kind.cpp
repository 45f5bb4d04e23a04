/*
 * Tells a file's kind from its opening bytes, the first test that matches deciding. The RIFF mark
 * is tried before the search for NUL bytes, which rules out whatever is not text. Text whose first
 * visible character is '<' is judged as XML alone; other text is searched line by line for a
 * Cakewalk section heading.
 */
#include "instrument/file_kind.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view BLANKS = " \t\r\n";
// The sections of a Cakewalk instrument file, one of which every such file opens with a line of
// its own.
constexpr std::array<std::string_view, 6> CAKEWALK_SECTIONS = {
    ".Patch Names", ".Note Names", ".Controller Names", ".RPN Names", ".NRPN Names", ".Instrument Definitions"};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view start)
{
    // The length is tested first because std::equal reads as many characters from text as start
    // holds.
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view without_leading_blanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(BLANKS);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool opens_a_cakewalk_section(std::string_view line)
{
    line = without_leading_blanks(line);
    return std::any_of(CAKEWALK_SECTIONS.begin(), CAKEWALK_SECTIONS.end(),
                       [&](std::string_view section) { return starts_with_ignoring_case(line, section); });
}

}  // namespace

bool starts_as_soundfont(std::string_view first_bytes)
{
    // Bytes 4 to 7, the size, are not compared.
    return first_bytes.size() >= SOUNDFONT_MARK_BYTES && first_bytes.substr(0, 4) == "RIFF" &&
           first_bytes.substr(8, 4) == "sfbk";
}

file_kind kind_of_file(std::string_view first_bytes)
{
    if (starts_as_soundfont(first_bytes))
        return file_kind::soundfont;
    std::string_view text = first_bytes.substr(0, FILE_KIND_BYTES);
    if (text.find('\0') != std::string_view::npos)
        return file_kind::other;  // no text
    // The mark is not among BLANKS, so left in place it would hide a '<' or a heading right behind
    // it.
    if (text.starts_with(UTF8_BYTE_ORDER_MARK))
        text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
    if (without_leading_blanks(text).starts_with('<'))
        return text.find("MIDINameDocument") != std::string_view::npos ? file_kind::midnam_document : file_kind::other;
    for (std::size_t start = 0; start < text.size();) {
        // On a last line without a newline, find gives npos and min makes it the text's end: for
        // "a\n.RPN Names", end is 1, then 12, and start becomes 13, which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (opens_a_cakewalk_section(text.substr(start, end - start)))
            return file_kind::cakewalk_instruments;
        start = end + 1;
    }
    return file_kind::other;
}
