#include "midi/short_message.h"

#include <cassert>

namespace {

std::uint8_t channel_status(std::uint8_t kind, int channel)
{
    assert(channel >= 0 && channel < static_cast<int>(CHANNEL_COUNT));
    return static_cast<std::uint8_t>(kind | channel);
}

std::uint8_t data_byte(int value)
{
    assert(value >= 0 && value < 128);
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint32_t tone_select(int program)
{
    return program_change(0, program);
}

std::uint32_t program_change(int channel, int program)
{
    return make_short_message(channel_status(PROGRAM_CHANGE_CHANNEL_1, channel), data_byte(program), 0);
}

std::uint32_t control_change(int channel, int controller, int value)
{
    return make_short_message(channel_status(CONTROL_CHANGE, channel), data_byte(controller), data_byte(value));
}

std::uint32_t note_on(int channel, int note, int velocity)
{
    return make_short_message(channel_status(NOTE_ON_CHANNEL_1, channel), data_byte(note), data_byte(velocity));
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
