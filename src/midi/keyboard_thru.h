#pragma once

#include "midi/short_message.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

// What a MIDI keyboard plays, forwarded to the device on the tone being auditioned: every channel
// message, from any channel, goes to the channel that tone sounds on, except those that choose a
// tone (Bank Select, Program Change), which are tonestep's to send.
//
// A note goes on sounding where it started when the tone changes, as it does on an instrument
// given a Program Change: its note-off and polyphonic pressure go to the channel its note-on went
// to, and a pedal's release to the channel its press went to, even once the tone sounds on
// another. A pedal that sends its depth as it moves (a continuous sustain pedal) goes on holding
// where it was pressed while it stays down: each of its values goes there as well as to the
// tone's channel, and its release to each. What is still held can be released at the end, or
// when the keyboard goes.
//
// One thread gives it the keyboard's messages (the input's own, or a JACK process callback) and
// takes what it forwards; sound_on may be called from any other. Nothing here blocks, locks or
// allocates.
class keyboard_thru {
public:
    // The channel (0..15) the tone being auditioned sounds on; messages forwarded from now on go there.
    void sound_on(int channel);

    // The words for the device: one, or two where a note pressed again on another channel is first
    // released where it went, or one for each channel a pedal is down on, or one for each channel
    // holding the keyboard channel's notes where it sends All Notes Off.
    struct forwarded {
        std::array<std::uint32_t, CHANNEL_COUNT + 1> words{};
        std::size_t count = 0;
        // A Program Change the keyboard sent (0..127): not forwarded, for the run to act on if it will.
        std::optional<int> program_asked;
    };

    // What to send the device for one channel message from the keyboard, packed as
    // make_short_message packs it (a word whose status is not a channel message's gives nothing).
    forwarded take(std::uint32_t keyboard_message);

    // Gives `send` a release for every note forwarded and not yet released, and lifts every pedal
    // forwarded as pressed, each on the channel it went to; then nothing is held. Called from the
    // thread that calls take, or once no more messages come.
    template <typename Send>
    void release_held(Send&& send)
    {
        for (std::size_t keyboard_channel = 0; keyboard_channel < CHANNEL_COUNT; ++keyboard_channel) {
            for (std::size_t note = 0; note < NOTE_COUNT; ++note) {
                std::int8_t& held_on = note_channel_[keyboard_channel][note];
                if (held_on != NOT_HELD)
                    send(note_on(held_on, static_cast<int>(note), 0));
                held_on = NOT_HELD;
            }
            for (std::size_t pedal = 0; pedal < PEDALS.size(); ++pedal) {
                std::uint16_t& pressed_on = pedal_channels_[keyboard_channel][pedal];
                for (int channel = 0; channel < static_cast<int>(CHANNEL_COUNT); ++channel)
                    if ((pressed_on >> channel & 1) != 0)
                        send(control_change(channel, PEDALS[pedal], 0));
                pressed_on = 0;
            }
        }
    }

    // Whether any note or pedal forwarded is still held.
    bool holds_any() const;

private:
    static constexpr std::size_t NOTE_COUNT = 128;
    static constexpr std::int8_t NOT_HELD = -1;
    // The pedals that hold notes or change how they sound until released: sustain (damper),
    // sostenuto and soft. A pedal at 64 or more is pressed, below it released.
    static constexpr std::array<int, 3> PEDALS = {SUSTAIN_PEDAL, 66, 67};

    std::optional<std::size_t> pedal_index(int controller) const;
    // Forgets the notes of the keyboard's channel, telling `end_on` each device channel other
    // than `channel` on which one of them sounds.
    template <typename EndOn>
    void end_notes_elsewhere(std::size_t keyboard_channel, int channel, EndOn&& end_on)
    {
        std::array<bool, CHANNEL_COUNT> sounding_on{};
        for (std::int8_t& held_on : note_channel_[keyboard_channel]) {
            if (held_on != NOT_HELD)
                sounding_on[static_cast<std::size_t>(held_on)] = true;
            held_on = NOT_HELD;
        }
        for (std::size_t other = 0; other < CHANNEL_COUNT; ++other)
            if (sounding_on[other] && static_cast<int>(other) != channel)
                end_on(static_cast<int>(other));
    }

    std::atomic<int> channel_{0};
    // For each of the keyboard's channels and notes, the channel of the device it sounds on.
    std::array<std::array<std::int8_t, NOTE_COUNT>, CHANNEL_COUNT> note_channel_ = filled_not_held<NOTE_COUNT>();
    // For each of the keyboard's channels and pedals, the channels of the device it is down on, a
    // bit each; 0: up.
    std::array<std::array<std::uint16_t, PEDALS.size()>, CHANNEL_COUNT> pedal_channels_{};

    template <std::size_t N>
    static constexpr std::array<std::array<std::int8_t, N>, CHANNEL_COUNT> filled_not_held()
    {
        std::array<std::array<std::int8_t, N>, CHANNEL_COUNT> held{};
        for (auto& row : held)
            row.fill(NOT_HELD);
        return held;
    }
};
