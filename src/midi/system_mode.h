#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The standard System Exclusive messages that put an instrument into a mode (General MIDI,
// General MIDI 2, Roland GS, Yamaha XG) before it is played, F0 to F7.
enum class system_mode { gm, gm2, gs, xg };

// "gm", "gm2", "gs" or "xg", in any case.
std::optional<system_mode> parse_system_mode(std::string_view name);

std::vector<std::uint8_t> system_mode_message(system_mode mode);

// How long instruments take to act on such a message before they hear the next: their manuals
// ask for about 50 ms.
constexpr std::chrono::milliseconds SYSTEM_MODE_SETTLING_TIME{50};
