#include "windows_1252_text.h"

#include "utf8_character.h"

#include <array>
#include <span>

namespace {

// 0x80..0x9F, where Windows-1252 departs from Latin-1 (whose C1 controls it replaces).
constexpr char32_t UNDEFINED = 0xFFFD;  // the replacement character
constexpr std::array<char32_t, 32> WINDOWS_1252_C1 = {
    0x20AC, UNDEFINED, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, UNDEFINED, 0x017D, UNDEFINED,
    UNDEFINED, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, UNDEFINED, 0x017E, 0x0178,
};

void append_utf8(std::string& text, char32_t code_point)
{
    const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (code_point < 0x80) {
        text += byte(code_point);
    } else if (code_point < 0x800) {
        text += byte(0xC0 | (code_point >> 6));
        text += byte(0x80 | (code_point & 0x3F));
    } else {
        // Every character of the code page lies in the Basic Multilingual Plane.
        text += byte(0xE0 | (code_point >> 12));
        text += byte(0x80 | ((code_point >> 6) & 0x3F));
        text += byte(0x80 | (code_point & 0x3F));
    }
}

}  // namespace

bool is_utf8_text(std::string_view bytes)
{
    const std::span<const unsigned char> all(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (std::size_t at = 0; at < all.size();) {
        if (all[at] < 0x80) {
            ++at;
            continue;
        }
        const utf8_character character = decode_utf8(all.subspan(at));
        if (character.state != utf8_character::status::valid)
            return false;
        at += character.length;
    }
    return true;
}

std::string utf8_from_windows_1252(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            text += c;
        else if (byte < 0xA0)
            append_utf8(text, WINDOWS_1252_C1[byte - 0x80U]);
        else
            append_utf8(text, byte);
    }
    return text;
}
