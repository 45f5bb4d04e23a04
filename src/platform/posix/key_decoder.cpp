#include "platform/posix/key_decoder.h"

#include "utf8_character.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

using byte_span = std::span<const unsigned char>;

constexpr unsigned char ESCAPE_BYTE = 0x1B;

// The longest escape sequence that is waited for. A longer one is passed over in pieces, so
// that a flood of parameter bytes can neither stall the reader nor make its buffer grow.
constexpr std::size_t MAX_SEQUENCE_LENGTH = 32;

// The console's prefixes for keys without a character.
constexpr int PREFIX_ZERO = 0;
constexpr int PREFIX_EXTENDED = 224;

decoded_key one_code(int code, std::size_t length)
{
    decoded_key key;
    key.result = decoded_key::outcome::key;
    key.length = length;
    key.codes[0] = code;
    key.code_count = 1;
    return key;
}

decoded_key two_codes(int prefix, int code, std::size_t length)
{
    decoded_key key;
    key.result = decoded_key::outcome::key;
    key.length = length;
    key.codes[0] = prefix;
    key.codes[1] = code;
    key.code_count = 2;
    return key;
}

decoded_key passed_over(std::size_t length)
{
    decoded_key key;
    key.result = decoded_key::outcome::passed_over;
    key.length = length;
    return key;
}

decoded_key need_more()
{
    return decoded_key{};
}

decoded_key lone_escape()
{
    return one_code(ESCAPE_BYTE, 1);
}

// ---- Keys without a character ------------------------------------------------------------

struct modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

modifiers operator|(modifiers a, modifiers b)
{
    return {a.shift || b.shift, a.alt || b.alt, a.ctrl || b.ctrl};
}

constexpr modifiers NO_MODIFIERS{};
constexpr modifiers SHIFT_MODIFIER{true, false, false};
constexpr modifiers CTRL_MODIFIER{false, false, true};
constexpr modifiers CTRL_SHIFT_MODIFIERS{true, false, true};

// xterm sends 1 + a bit mask: Shift 1, Alt 2, Ctrl 4, Meta 8. The console has no Meta key;
// it is taken for Alt, which is what a Meta key is on most keyboards.
modifiers xterm_modifiers(unsigned parameter)
{
    if (parameter < 2)
        return NO_MODIFIERS;
    const unsigned mask = parameter - 1;
    return {(mask & 1u) != 0, (mask & (2u | 8u)) != 0, (mask & 4u) != 0};
}

enum class named_key {
    home, up, page_up, left, right, end, down, page_down, insert, del,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

struct code_pair {
    int prefix;
    int code;
};

struct console_codes {
    code_pair plain;
    code_pair shift;
    code_pair ctrl;
    code_pair alt;
};

constexpr console_codes editing_key(int plain, int ctrl, int alt)
{
    return {{PREFIX_EXTENDED, plain}, {PREFIX_EXTENDED, plain}, {PREFIX_EXTENDED, ctrl}, {PREFIX_ZERO, alt}};
}

constexpr console_codes f1_to_f10(int index)
{
    return {{PREFIX_ZERO, 59 + index}, {PREFIX_ZERO, 84 + index}, {PREFIX_ZERO, 94 + index},
            {PREFIX_ZERO, 104 + index}};
}

constexpr console_codes f11_f12(int index)
{
    return {{PREFIX_EXTENDED, 133 + index}, {PREFIX_EXTENDED, 135 + index}, {PREFIX_EXTENDED, 137 + index},
            {PREFIX_EXTENDED, 139 + index}};
}

// In the order of named_key.
constexpr std::array<console_codes, 22> CONSOLE_KEY_CODES{{
    editing_key(71, 119, 151),  // Home
    editing_key(72, 141, 152),  // Up
    editing_key(73, 134, 153),  // Page Up
    editing_key(75, 115, 155),  // Left
    editing_key(77, 116, 157),  // Right
    editing_key(79, 117, 159),  // End
    editing_key(80, 145, 154),  // Down
    editing_key(81, 118, 161),  // Page Down
    editing_key(82, 146, 162),  // Insert
    editing_key(83, 147, 163),  // Delete
    f1_to_f10(0), f1_to_f10(1), f1_to_f10(2), f1_to_f10(3), f1_to_f10(4),
    f1_to_f10(5), f1_to_f10(6), f1_to_f10(7), f1_to_f10(8), f1_to_f10(9),
    f11_f12(0), f11_f12(1),
}};

named_key nth_function_key(int index)
{
    return static_cast<named_key>(static_cast<int>(named_key::f1) + index);
}

// The console has one column per modifier; with several, Alt counts before Ctrl before Shift.
decoded_key console_key(named_key name, modifiers held, std::size_t length)
{
    const console_codes& codes = CONSOLE_KEY_CODES[static_cast<std::size_t>(name)];
    const code_pair& pair = held.alt ? codes.alt : held.ctrl ? codes.ctrl : held.shift ? codes.shift : codes.plain;
    return two_codes(pair.prefix, pair.code, length);
}

// Alt with a letter, digit, '-' or '=' gives 0 and the key's scan code on a PC keyboard.
std::optional<int> alt_key_scan_code(unsigned char character)
{
    static constexpr std::array<int, 26> LETTER_SCAN_CODES{
        30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
    };
    if (character >= 'a' && character <= 'z')
        return LETTER_SCAN_CODES[static_cast<std::size_t>(character - 'a')];
    if (character >= 'A' && character <= 'Z')
        return LETTER_SCAN_CODES[static_cast<std::size_t>(character - 'A')];
    if (character >= '1' && character <= '9')
        return 120 + (character - '1');
    if (character == '0')
        return 129;
    if (character == '-')
        return 130;
    if (character == '=')
        return 131;
    return std::nullopt;
}

// ---- Escape sequences ---------------------------------------------------------------------

bool is_parameter_byte(unsigned char byte)
{
    return byte >= 0x30 && byte <= 0x3F;
}

bool is_intermediate_byte(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2F;
}

bool is_final_byte(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

// The parameters that keys use: up to two decimal numbers separated by ';', a key number and
// a modifier. Anything else ('?', ':', three numbers) belongs to no key.
struct sequence_parameters {
    std::array<unsigned, 2> values{};
    std::size_t count = 0;
};

std::optional<sequence_parameters> parse_parameters(byte_span text)
{
    sequence_parameters parameters;
    if (text.empty())
        return parameters;
    parameters.count = 1;
    for (const unsigned char byte : text) {
        if (byte == ';') {
            if (parameters.count == parameters.values.size())
                return std::nullopt;
            ++parameters.count;
            continue;
        }
        if (byte < '0' || byte > '9')
            return std::nullopt;
        unsigned& value = parameters.values[parameters.count - 1];
        if (value < 100000)  // no key number is that large; stop before it could overflow
            value = value * 10 + static_cast<unsigned>(byte - '0');
    }
    return parameters;
}

// For keys named by the final byte: none, "m" (older xterm and screen) or "1;m".
std::optional<modifiers> final_byte_key_modifiers(const sequence_parameters& parameters)
{
    switch (parameters.count) {
    case 0:
        return NO_MODIFIERS;
    case 1:
        return xterm_modifiers(parameters.values[0]);
    default:
        if (parameters.values[0] > 1)
            return std::nullopt;
        return xterm_modifiers(parameters.values[1]);
    }
}

std::optional<named_key> key_of_final_byte(unsigned char final_byte)
{
    switch (final_byte) {
    case 'A': return named_key::up;
    case 'B': return named_key::down;
    case 'C': return named_key::right;
    case 'D': return named_key::left;
    case 'H': return named_key::home;
    case 'F': return named_key::end;
    case 'P': return named_key::f1;
    case 'Q': return named_key::f2;
    case 'R': return named_key::f3;
    case 'S': return named_key::f4;
    default: return std::nullopt;
    }
}

// rxvt's lower-case arrows: ESC [ a..d with Shift, ESC O a..d with Ctrl.
std::optional<named_key> rxvt_arrow(unsigned char final_byte)
{
    switch (final_byte) {
    case 'a': return named_key::up;
    case 'b': return named_key::down;
    case 'c': return named_key::right;
    case 'd': return named_key::left;
    default: return std::nullopt;
    }
}

struct numbered_key {
    named_key name;
    bool shifted;
};

// Key numbers of ESC [ n ~: VT220's, with Home and End as 1 and 4 (Linux console, screen,
// tmux) or 7 and 8 (rxvt). rxvt sends Shift+F3..F10 as F13..F20; Shift+F1 and F2 are
// indistinguishable from F11 and F12 there and are taken for those.
std::optional<numbered_key> key_of_number(unsigned number)
{
    switch (number) {
    case 1: return numbered_key{named_key::home, false};
    case 2: return numbered_key{named_key::insert, false};
    case 3: return numbered_key{named_key::del, false};
    case 4: return numbered_key{named_key::end, false};
    case 5: return numbered_key{named_key::page_up, false};
    case 6: return numbered_key{named_key::page_down, false};
    case 7: return numbered_key{named_key::home, false};
    case 8: return numbered_key{named_key::end, false};
    case 11: case 12: case 13: case 14: case 15:
        return numbered_key{nth_function_key(static_cast<int>(number) - 11), false};
    case 17: case 18: case 19: case 20: case 21:
        return numbered_key{nth_function_key(static_cast<int>(number) - 12), false};
    case 23: return numbered_key{named_key::f11, false};
    case 24: return numbered_key{named_key::f12, false};
    case 25: return numbered_key{named_key::f3, true};
    case 26: return numbered_key{named_key::f4, true};
    case 28: return numbered_key{named_key::f5, true};
    case 29: return numbered_key{named_key::f6, true};
    case 31: return numbered_key{named_key::f7, true};
    case 32: return numbered_key{named_key::f8, true};
    case 33: return numbered_key{named_key::f9, true};
    case 34: return numbered_key{named_key::f10, true};
    default: return std::nullopt;
    }
}

// The modifiers that rxvt puts into the final byte of ESC [ n X.
std::optional<modifiers> numbered_key_suffix_modifiers(unsigned char final_byte)
{
    switch (final_byte) {
    case '~': return NO_MODIFIERS;
    case '^': return CTRL_MODIFIER;
    case '$': return SHIFT_MODIFIER;
    case '@': return CTRL_SHIFT_MODIFIERS;
    default: return std::nullopt;
    }
}

// A sequence that has not ended within the bytes there are.
decoded_key unfinished_sequence(std::size_t available, bool input_complete)
{
    if (available >= MAX_SEQUENCE_LENGTH)
        return passed_over(MAX_SEQUENCE_LENGTH);
    return input_complete ? passed_over(available) : need_more();
}

decoded_key decode_csi_key(byte_span parameter_text, unsigned char final_byte, std::size_t length)
{
    const std::optional<sequence_parameters> parameters = parse_parameters(parameter_text);
    if (!parameters)
        return passed_over(length);

    if (const std::optional<named_key> name = key_of_final_byte(final_byte)) {
        const std::optional<modifiers> held = final_byte_key_modifiers(*parameters);
        return held ? console_key(*name, *held, length) : passed_over(length);
    }
    if (const std::optional<named_key> name = rxvt_arrow(final_byte))
        return parameters->count == 0 ? console_key(*name, SHIFT_MODIFIER, length) : passed_over(length);
    if (final_byte == 'Z')  // Shift+Tab
        return two_codes(PREFIX_ZERO, 15, length);

    const std::optional<modifiers> suffix = numbered_key_suffix_modifiers(final_byte);
    if (!suffix || parameters->count == 0)
        return passed_over(length);
    const std::optional<numbered_key> key = key_of_number(parameters->values[0]);
    if (!key)
        return passed_over(length);
    modifiers held = *suffix;
    if (parameters->count == 2)
        held = held | xterm_modifiers(parameters->values[1]);
    if (key->shifted)
        held = held | SHIFT_MODIFIER;
    return console_key(key->name, held, length);
}

// The Linux console sends F1..F5 as ESC [ [ A..E.
decoded_key decode_linux_console_key(byte_span bytes, bool input_complete)
{
    if (bytes.size() < 4)
        return input_complete ? passed_over(3) : need_more();
    const unsigned char final_byte = bytes[3];
    if (final_byte >= 'A' && final_byte <= 'E')
        return console_key(nth_function_key(final_byte - 'A'), NO_MODIFIERS, 4);
    return passed_over(is_final_byte(final_byte) ? 4 : 3);
}

// ESC [ parameters intermediates final.
decoded_key decode_csi(byte_span bytes, bool input_complete)
{
    if (bytes.size() > 2 && bytes[2] == '[')
        return decode_linux_console_key(bytes, input_complete);

    const std::size_t limit = std::min(bytes.size(), MAX_SEQUENCE_LENGTH);
    std::size_t end = 2;
    while (end < limit && is_parameter_byte(bytes[end]))
        ++end;
    const byte_span parameter_text = bytes.subspan(2, end - 2);

    // rxvt ends its Shift+key sequences (ESC [ 2 $) with '$', which the grammar counts as an
    // intermediate byte; waiting for a final byte would take the next key into the sequence.
    const bool rxvt_shifted = end < limit && bytes[end] == '$' && !parameter_text.empty() &&
                              std::all_of(parameter_text.begin(), parameter_text.end(),
                                          [](unsigned char byte) { return byte >= '0' && byte <= '9'; });
    if (rxvt_shifted)
        return decode_csi_key(parameter_text, '$', end + 1);

    const std::size_t intermediates_begin = end;
    while (end < limit && is_intermediate_byte(bytes[end]))
        ++end;
    if (end == limit)
        return unfinished_sequence(bytes.size(), input_complete);
    if (!is_final_byte(bytes[end]))
        return passed_over(end);  // malformed: it ends before the byte that does not belong
    if (end != intermediates_begin)
        return passed_over(end + 1);  // no key has intermediate bytes
    return decode_csi_key(parameter_text, bytes[end], end + 1);
}

decoded_key alt_shift_o()
{
    return two_codes(PREFIX_ZERO, *alt_key_scan_code('O'), 2);
}

// ESC O parameters final: cursor keys in application mode, F1..F4, rxvt's Ctrl+arrows and
// the keypad in application mode.
decoded_key decode_ss3(byte_span bytes, bool input_complete)
{
    const std::size_t limit = std::min(bytes.size(), MAX_SEQUENCE_LENGTH);
    std::size_t end = 2;
    while (end < limit && is_parameter_byte(bytes[end]))
        ++end;
    if (end == limit) {
        // ESC O and nothing after it was Alt+Shift+O.
        if (end == 2 && input_complete)
            return alt_shift_o();
        return unfinished_sequence(bytes.size(), input_complete);
    }
    const unsigned char final_byte = bytes[end];
    if (!is_final_byte(final_byte))
        return end == 2 ? alt_shift_o() : passed_over(end);

    const std::size_t length = end + 1;
    const std::optional<sequence_parameters> parameters = parse_parameters(bytes.subspan(2, end - 2));
    if (!parameters)
        return passed_over(length);

    if (const std::optional<named_key> name = key_of_final_byte(final_byte)) {
        const std::optional<modifiers> held = final_byte_key_modifiers(*parameters);
        return held ? console_key(*name, *held, length) : passed_over(length);
    }
    if (parameters->count != 0)
        return passed_over(length);
    if (const std::optional<named_key> name = rxvt_arrow(final_byte))
        return console_key(*name, CTRL_MODIFIER, length);
    // The keypad gives its characters, as it does on the console with Num Lock on.
    if (final_byte == 'M')
        return one_code('\r', length);
    if (final_byte == 'X')
        return one_code('=', length);
    if (final_byte >= 'j' && final_byte <= 'y') {
        static constexpr char KEYPAD_CHARACTERS[] = "*+,-./0123456789";
        return one_code(KEYPAD_CHARACTERS[final_byte - 'j'], length);
    }
    return passed_over(length);
}

decoded_key decode_after_escape(byte_span bytes, bool input_complete)
{
    if (bytes.size() == 1)
        return input_complete ? lone_escape() : need_more();

    const unsigned char next = bytes[1];
    if (next == '[')
        return decode_csi(bytes, input_complete);
    if (next == 'O')
        return decode_ss3(bytes, input_complete);
    // ESC ESC, or ESC and a control key: the Esc key was pressed on its own, and the next
    // byte is a key of its own.
    if (next < 0x20 || next == 0x7F)
        return lone_escape();
    if (next < 0x7F) {
        const std::optional<int> scan_code = alt_key_scan_code(next);
        return scan_code ? two_codes(PREFIX_ZERO, *scan_code, 2) : passed_over(2);
    }

    // Alt with a character beyond ASCII has no code on the console.
    const utf8_character character = decode_utf8(bytes.subspan(1));
    switch (character.state) {
    case utf8_character::status::valid:
        return passed_over(1 + character.length);
    case utf8_character::status::incomplete:
        return input_complete ? lone_escape() : need_more();
    case utf8_character::status::invalid:
        break;
    }
    return lone_escape();
}

}  // namespace

decoded_key decode_key(std::span<const unsigned char> bytes, bool input_complete)
{
    if (bytes.empty())
        return need_more();

    const unsigned char first = bytes[0];
    if (first == ESCAPE_BYTE)
        return decode_after_escape(bytes, input_complete);
    // Ctrl+@ (Ctrl+2, Ctrl+Space on most terminals): on the console Ctrl+2 gives 0 then 3; a
    // 0 on its own would make the next key's code read as the second half of this one.
    if (first == 0)
        return two_codes(PREFIX_ZERO, 3, 1);
    if (first < 0x80)
        return one_code(first, 1);

    const utf8_character character = decode_utf8(bytes);
    switch (character.state) {
    case utf8_character::status::valid:
        return one_code(static_cast<int>(character.code_point), character.length);
    case utf8_character::status::incomplete:
        if (!input_complete)
            return need_more();
        break;
    case utf8_character::status::invalid:
        break;
    }
    return one_code(first, 1);
}
