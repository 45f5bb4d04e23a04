#pragma once

#include "stepper_constants.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A MIDI channel message packed into one word the way the platform's short-message
// call takes it: status byte lowest, then the data bytes in the order they travel.
constexpr std::uint32_t make_short_message(std::uint8_t status, std::uint8_t first_data, std::uint8_t second_data)
{
    return std::uint32_t{status} | std::uint32_t{first_data} << 8 | std::uint32_t{second_data} << 16;
}

constexpr std::uint8_t PROGRAM_CHANGE_CHANNEL_1 = 0xC0;
constexpr std::uint8_t NOTE_ON_CHANNEL_1 = 0x90;
constexpr std::uint8_t CONTROL_CHANGE = 0xB0;  // low nibble: channel number minus one
constexpr std::uint8_t BANK_SELECT_MSB = 0;
constexpr std::uint8_t BANK_SELECT_LSB = 32;
constexpr std::uint8_t SUSTAIN_PEDAL = 64;
constexpr std::uint8_t ALL_NOTES_OFF = 123;
constexpr std::size_t CHANNEL_COUNT = 16;
constexpr int PERCUSSION_CHANNEL = 9;  // a person's channel 10, where programs are drum kits

// A data byte carries 7 bits, so a device has programs 0 to 127.
constexpr int PROGRAM_COUNT = 128;

constexpr std::uint32_t NOTE_START = make_short_message(NOTE_ON_CHANNEL_1, TEST_NOTE, TEST_VELOCITY);
// A Note On with velocity 0 counts as a note-off everywhere, and keeps running status intact.
constexpr std::uint32_t NOTE_RELEASE = make_short_message(NOTE_ON_CHANNEL_1, TEST_NOTE, 0);

// How many bytes of the word a channel message takes on the line: its status says so.
constexpr std::size_t short_message_size(std::uint32_t short_message)
{
    const std::uint32_t kind = short_message & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

// A word's bytes in the order they travel on a MIDI line, as many as its status calls for.
struct short_message_bytes {
    std::array<std::uint8_t, 3> bytes;
    std::size_t size;
};

constexpr short_message_bytes unpack_short_message(std::uint32_t short_message)
{
    return {{static_cast<std::uint8_t>(short_message), static_cast<std::uint8_t>(short_message >> 8),
             static_cast<std::uint8_t>(short_message >> 16)},
            short_message_size(short_message)};
}

// Program Change on channel 1; program must be below PROGRAM_COUNT.
std::uint32_t tone_select(int program);

// The words of a turn on any channel. A channel is counted from 0 here, as it travels in the
// status byte (a person's channel 10 is 9); every other value is a 7-bit data byte.
std::uint32_t program_change(int channel, int program);
std::uint32_t control_change(int channel, int controller, int value);
// A velocity of 0 releases the note.
std::uint32_t note_on(int channel, int note, int velocity);

// What a device reset sends where the platform has no reset of its own: on every channel,
// the sustain pedal up (or notes held by it would keep ringing), then all notes off.
std::array<std::uint32_t, 2 * CHANNEL_COUNT> silence_all_channels();
