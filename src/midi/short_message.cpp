#include "midi/short_message.h"

#include <cassert>

std::uint32_t tone_select(int program)
{
    assert(program >= 0 && program < PROGRAM_COUNT);
    return make_short_message(PROGRAM_CHANGE_CHANNEL_1, static_cast<std::uint8_t>(program), 0);
}

std::array<std::uint32_t, 2 * CHANNEL_COUNT> silence_all_channels()
{
    std::array<std::uint32_t, 2 * CHANNEL_COUNT> words{};
    for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const auto status = static_cast<std::uint8_t>(CONTROL_CHANGE | channel);
        words[2 * channel] = make_short_message(status, SUSTAIN_PEDAL, 0);
        words[2 * channel + 1] = make_short_message(status, ALL_NOTES_OFF, 0);
    }
    return words;
}
