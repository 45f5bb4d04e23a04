#pragma once

#include <charconv>
#include <cstddef>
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

// The most bytes `escaped` writes for one ("\x1b"): a field is at most this many times its text.
constexpr std::size_t ESCAPED_BYTE_LENGTH = 4;

// The same, when the text is no longer than `longest` bytes; a longer field is given up unread.
std::optional<std::string> unescaped_within(std::string_view field, std::size_t longest);

// The lines of a text that ends with a line feed, one by one: a hostile cache of millions of
// lines costs no list of them.
class cache_lines {
public:
    explicit cache_lines(std::string_view text) : rest_(text) {}
    // The next line, without its line feed; nullopt at the end, or where the last is cut short.
    std::optional<std::string_view> next();
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The tab-separated fields of a line, when it has `count` of them; a line of millions is given
// up at the first one too many.
std::optional<std::vector<std::string_view>> fields_of(std::string_view line, std::size_t count);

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
