#include "platform/linux/synth/bank_select_style.h"

#include "platform/linux/synth/soundfont_loading.h"
#include "midi/short_message.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t SYSTEM_EXCLUSIVE = 0xF0;
constexpr std::uint8_t END_OF_EXCLUSIVE = 0xF7;
constexpr std::uint8_t UNIVERSAL_NON_REAL_TIME = 0x7E;
constexpr std::uint8_t ALL_DEVICES = 0x7F;
constexpr std::uint8_t GENERAL_MIDI = 0x09;
constexpr std::uint8_t GENERAL_MIDI_ON = 0x01;
constexpr std::uint8_t GENERAL_MIDI_2_ON = 0x03;
constexpr std::uint8_t ROLAND = 0x41;
constexpr std::uint8_t YAMAHA = 0x43;
// A Roland GS DT1 to the mode address, 40 00 7F, then one data byte and a checksum: data 00 is
// the GS Reset, 7F leaves GS mode.
constexpr std::array<std::uint8_t, 5> GS_MODE_ADDRESS = {0x42, 0x12, 0x40, 0x00, 0x7F};
constexpr std::uint8_t GS_RESET = 0x00;
constexpr std::uint8_t GS_EXIT = 0x7F;
constexpr std::array<std::uint8_t, 5> XG_SYSTEM_ON = {0x4C, 0x00, 0x00, 0x7E, 0x00};
// XG's Bank Select MSB values from here up select drum kits.
constexpr int XG_FIRST_DRUM_BANK = 120;

bool addressed_to_us(std::uint8_t device)
{
    return device == SYSTEM_EXCLUSIVE_DEVICE_ID || device == ALL_DEVICES;
}

bool starts_with(std::span<const std::uint8_t> body, std::span<const std::uint8_t> prefix)
{
    return body.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), body.begin());
}

}  // namespace

std::optional<bank_select_style> style_after(std::span<const std::uint8_t> message)
{
    if (message.size() < 2 || message.front() != SYSTEM_EXCLUSIVE || message.back() != END_OF_EXCLUSIVE)
        return std::nullopt;
    const std::span<const std::uint8_t> body = message.subspan(1, message.size() - 2);
    if (body.size() < 4)
        return std::nullopt;
    const std::span<const std::uint8_t> after_device = body.subspan(2);
    if (!addressed_to_us(body[1]))
        return std::nullopt;
    if (body[0] == UNIVERSAL_NON_REAL_TIME && after_device[0] == GENERAL_MIDI &&
        (after_device[1] == GENERAL_MIDI_ON || after_device[1] == GENERAL_MIDI_2_ON))
        return bank_select_style::gm;
    if (body[0] == ROLAND && after_device.size() == GS_MODE_ADDRESS.size() + 2 &&
        starts_with(after_device, GS_MODE_ADDRESS)) {
        // FluidSynth drops a DT1 whose checksum is wrong: its address, data and checksum add up
        // to a multiple of 128.
        unsigned sum = 0;
        for (std::size_t i = 2; i < after_device.size(); ++i)
            sum += after_device[i];
        if (sum % 128 != 0)
            return std::nullopt;
        const std::uint8_t data = after_device[GS_MODE_ADDRESS.size()];
        if (data == GS_RESET)
            return bank_select_style::gs;
        if (data == GS_EXIT)
            return bank_select_style::gm;
        return std::nullopt;
    }
    if (body[0] == YAMAHA && after_device.size() == XG_SYSTEM_ON.size() &&
        starts_with(after_device, XG_SYSTEM_ON))
        return bank_select_style::xg;
    return std::nullopt;
}

int selected_bank(bank_select_style style, int channel, int msb, int lsb)
{
    if (channel == PERCUSSION_CHANNEL)
        return PERCUSSION_BANK;
    switch (style) {
    case bank_select_style::gm:
        return MELODIC_BANK;
    case bank_select_style::gs:
        return std::max(msb, MELODIC_BANK);
    case bank_select_style::xg:
        return msb >= XG_FIRST_DRUM_BANK ? PERCUSSION_BANK : std::max(lsb, MELODIC_BANK);
    }
    return MELODIC_BANK;
}
