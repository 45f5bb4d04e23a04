#include "cache_fields.h"

#include <cstddef>

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr unsigned char DELETE_CHARACTER = 0x7f;

bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == DELETE_CHARACTER;
}

std::optional<int> hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return std::nullopt;
}

}  // namespace

std::string escaped(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (const char c : field) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        default:
            if (is_control(c)) {
                const auto byte = static_cast<unsigned char>(c);
                text += "\\x";
                text += HEX_DIGITS[byte >> 4];
                text += HEX_DIGITS[byte & 0xf];
            } else {
                text += c;
            }
        }
    }
    return text;
}

std::optional<std::string> unescaped(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (is_control(field[i]))
            return std::nullopt;
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\': text += '\\'; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 'x': {
            if (field.size() - i < 3)
                return std::nullopt;
            const auto high = hex_value(field[i + 1]);
            const auto low = hex_value(field[i + 2]);
            // Only what escaped writes: a control character other than those with names of their own.
            if (!high || !low)
                return std::nullopt;
            const char c = static_cast<char>(*high * 16 + *low);
            if (!is_control(c) || c == '\t' || c == '\n' || c == '\r')
                return std::nullopt;
            text += c;
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return text;
}

std::optional<std::string> unescaped_within(std::string_view field, std::size_t longest)
{
    if (field.size() > ESCAPED_BYTE_LENGTH * longest)
        return std::nullopt;
    auto text = unescaped(field);
    if (!text || text->size() > longest)
        return std::nullopt;
    return text;
}

std::optional<std::string_view> cache_lines::next()
{
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
}

std::optional<std::vector<std::string_view>> fields_of(std::string_view line, std::size_t count)
{
    std::vector<std::string_view> fields;
    fields.reserve(count);
    for (std::size_t start = 0;;) {
        if (fields.size() == count)
            return std::nullopt;
        const std::size_t end = line.find('\t', start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() != count)
        return std::nullopt;
    return fields;
}
