#include "utf8_character.h"

utf8_character decode_utf8(std::span<const unsigned char> bytes)
{
    utf8_character character;
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0)
            second_min = 0xA0;  // shorter forms of U+0000..U+07FF
        if (lead == 0xED)
            second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        if (lead == 0xF0)
            second_min = 0x90;  // shorter forms of U+0000..U+FFFF
        if (lead == 0xF4)
            second_max = 0x8F;  // beyond U+10FFFF
    } else {
        return character;
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            character.state = utf8_character::status::incomplete;
            return character;
        }
        const unsigned char continuation = bytes[i];
        const unsigned char low = i == 1 ? second_min : static_cast<unsigned char>(0x80);
        const unsigned char high = i == 1 ? second_max : static_cast<unsigned char>(0xBF);
        if (continuation < low || continuation > high)
            return character;
        code_point = (code_point << 6) | (continuation & 0x3Fu);
    }
    character.state = utf8_character::status::valid;
    character.length = length;
    character.code_point = code_point;
    return character;
}
