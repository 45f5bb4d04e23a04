#include "system_mode.h"

#include <algorithm>
#include <cctype>
#include <string>

std::optional<system_mode> parse_system_mode(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower == "gm")
        return system_mode::gm;
    if (lower == "gm2")
        return system_mode::gm2;
    if (lower == "gs")
        return system_mode::gs;
    if (lower == "xg")
        return system_mode::xg;
    return std::nullopt;
}

std::vector<std::uint8_t> system_mode_message(system_mode mode)
{
    switch (mode) {
    case system_mode::gm:  // General MIDI System On, to every device (7F)
        return {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    case system_mode::gm2:  // General MIDI 2 System On
        return {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7};
    case system_mode::gs:  // Roland GS Reset: device 10 (the default), model GS, DT1 to 40 00 7F
        return {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    case system_mode::xg:  // Yamaha XG System On: device 10 (the default), model XG
        return {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    }
    return {};
}
