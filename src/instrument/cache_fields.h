#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The fields of the text files tonestep caches its reading of instrument documents in: records
// are lines, fields within them are separated by tabs. Whoever can write to the cache may have
// changed them, so each is read back strictly.

// A field as written: the backslash, and every control character (tab and line feed among them),
// become "\\", "\t", "\n", "\r" or "\xHH", so that a field holds neither separator.
std::string escaped(std::string_view field);

// The field `escaped` wrote; nullopt for any other text (a raw control character, an unknown
// escape).
std::optional<std::string> unescaped(std::string_view field);

// The parts of `text` between separators: one more than it holds separators.
std::vector<std::string_view> split(std::string_view text, char separator);

// A decimal number that is the whole field and fits `Number`.
template <typename Number>
std::optional<Number> number_in(std::string_view field)
{
    Number value{};
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    if (field.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}
