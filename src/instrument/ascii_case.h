#pragma once

#include <algorithm>
#include <string_view>

// Case as names of makers, models and files are compared: in ASCII only, whatever the locale.

constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool ends_with_ignoring_case(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}
