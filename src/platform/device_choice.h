#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

// How --device TEXT picks a device, the same on every platform: digits are a number from the
// list, anything else a part of a device's name, in any case.

inline std::optional<unsigned long> device_number(const std::string& text)
{
    const bool digits_only = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (text.empty() || text.size() > 9 || !digits_only)
        return std::nullopt;
    return std::stoul(text);
}

inline bool name_contains(const std::string& name, const std::string& part)
{
    const auto same_letter = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(name.begin(), name.end(), part.begin(), part.end(), same_letter) != name.end();
}
