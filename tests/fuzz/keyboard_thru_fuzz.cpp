// libFuzzer target for what a MIDI keyboard sends through --thru: its bytes read into messages,
// routed to the tone being auditioned while the tone changes channel. Whatever comes, every word
// for the device is a channel message with 7-bit data, never a Bank Select or Program Change, at
// most as many as the router's room for one message; a note started goes to the tone's channel;
// and once what is held is released, the device has no note sounding and no pedal down.
//
// The tone's channel changes where the input says: FD, a byte no keyboard sends and the reader
// passes over as it does every real-time byte, makes the next byte's low bits the channel.

#include "midi/keyboard_byte_reader.h"
#include "midi/keyboard_thru.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint8_t CHANNEL_CHANGE = 0xFD;
constexpr int CHANNELS = 16;
constexpr std::array<int, 3> PEDALS = {64, 66, 67};

void require(bool holds)
{
    if (!holds)
        std::abort();
}

// What the device has been told, as a device takes it: a note-off ends the note however many
// note-ons started it, All Sound Off, All Notes Off and the modes that imply it end every note
// of the channel, Reset All Controllers lifts its pedals.
struct device_state {
    std::array<std::bitset<128>, CHANNELS> sounding;
    std::array<std::bitset<PEDALS.size()>, CHANNELS> pedal_down;

    void hear(std::uint32_t word)
    {
        require(word <= 0xFFFFFF);
        const int status = static_cast<int>(word & 0xFF);
        const int first = static_cast<int>(word >> 8 & 0xFF);
        const int second = static_cast<int>(word >> 16 & 0xFF);
        require(status >= 0x80 && status <= 0xEF);
        require(first < 0x80 && second < 0x80);
        const int kind = status & 0xF0;
        const auto channel = static_cast<std::size_t>(status & 0x0F);
        require(kind != 0xC0);
        if (kind == 0xC0 || kind == 0xD0)
            require(second == 0);
        if (kind == 0x90 && second > 0)
            sounding[channel].set(static_cast<std::size_t>(first));
        if (kind == 0x80 || (kind == 0x90 && second == 0))
            sounding[channel].reset(static_cast<std::size_t>(first));
        if (kind != 0xB0)
            return;
        require(first != 0 && first != 32);
        if (first == 120 || first >= 123)
            sounding[channel].reset();
        if (first == 121)
            pedal_down[channel].reset();
        for (std::size_t pedal = 0; pedal < PEDALS.size(); ++pedal)
            if (PEDALS[pedal] == first)
                pedal_down[channel].set(pedal, second >= 64);
    }

    bool silent() const
    {
        for (int channel = 0; channel < CHANNELS; ++channel)
            if (sounding[static_cast<std::size_t>(channel)].any() || pedal_down[static_cast<std::size_t>(channel)].any())
                return false;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    keyboard_byte_reader reader;
    // Its tables are a few kilobytes: one for the run, as the platform keeps it.
    static keyboard_thru thru;
    thru.release_held([](std::uint32_t) {});
    thru.sound_on(0);
    int channel = 0;
    device_state device;

    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] == CHANNEL_CHANGE && at + 1 < size) {
            channel = data[++at] & 0x0F;
            thru.sound_on(channel);
            continue;
        }
        const auto message = reader.take(data[at]);
        if (!message)
            continue;
        const int status = static_cast<int>(*message & 0xFF);
        require(status >= 0x80 && status <= 0xEF);
        require((*message >> 8 & 0x80) == 0 && (*message >> 16 & 0x80) == 0 && *message <= 0xFFFFFF);
        const keyboard_thru::forwarded out = thru.take(*message);
        require(out.count <= out.words.size());
        if ((status & 0xF0) == 0xC0)
            require(out.count == 0 && out.program_asked == static_cast<int>(*message >> 8 & 0x7F));
        else
            require(!out.program_asked);
        for (std::size_t i = 0; i < out.count; ++i) {
            const std::uint32_t word = out.words[i];
            device.hear(word);
            // A note started sounds on the tone's channel, whichever the keyboard played it on.
            if ((word & 0xF0) == 0x90 && (word >> 16) != 0)
                require(static_cast<int>(word & 0x0F) == channel);
        }
        // A channel message from the keyboard that is passed on goes to the tone's channel last.
        const int kind = status & 0xF0;
        if (out.count > 0 && kind != 0x80 && kind != 0xA0 && !((kind == 0x90) && (*message >> 16) == 0) &&
            kind != 0xB0)
            require(static_cast<int>(out.words[out.count - 1] & 0x0F) == channel);
    }

    thru.release_held([&](std::uint32_t word) { device.hear(word); });
    require(!thru.holds_any());
    require(device.silent());
    return 0;
}
