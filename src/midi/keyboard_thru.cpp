/*
 * Routes each keyboard message to the channel of the current tone, while remembering where notes
 * and pedals went so that their releases follow them. take sorts a message by its kind, consults
 * or updates the two tables of what is held, and collects the words to send in a fixed array. Only
 * the current channel is shared between threads; the tables belong to the thread that calls take.
 */
#include "midi/keyboard_thru.h"

namespace {

constexpr std::uint8_t NOTE_OFF = 0x80;
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint8_t POLYPHONIC_PRESSURE = 0xA0;
constexpr std::uint8_t PROGRAM_CHANGE = 0xC0;
constexpr int PEDAL_PRESSED = 64;
// All Sound Off, and All Notes Off with the mode changes that imply it: they end every note of the
// keyboard's channel, wherever it went.
constexpr int ALL_SOUND_OFF = 120;
constexpr int FIRST_ALL_NOTES_OFF = 123;

// Replaces the low nibble of the status byte and leaves the data bytes alone; channel must be 0 to
// 15, or it would spill into the kind.
std::uint32_t on_channel(std::uint32_t message, int channel)
{
    return (message & ~std::uint32_t{0x0F}) | static_cast<std::uint32_t>(channel);
}

}  // namespace

// Relaxed order is enough, since no other data is handed over along with the channel number.
void keyboard_thru::sound_on(int channel) { channel_.store(channel & 0x0F, std::memory_order_relaxed); }

std::optional<std::size_t> keyboard_thru::pedal_index(int controller) const
{
    for (std::size_t pedal = 0; pedal < PEDALS.size(); ++pedal)
        if (PEDALS[pedal] == controller)
            return pedal;
    return std::nullopt;
}

keyboard_thru::forwarded keyboard_thru::take(std::uint32_t keyboard_message)
{
    forwarded out;
    const auto status = static_cast<std::uint8_t>(keyboard_message & 0xFF);
    const std::uint8_t kind = status & 0xF0;
    if (kind < NOTE_OFF || kind > 0xE0)
        return out;
    const std::size_t keyboard_channel = status & 0x0F;
    const int first = static_cast<int>(keyboard_message >> 8 & 0x7F);
    const int second = static_cast<int>(keyboard_message >> 16 & 0x7F);
    // Data bytes keep their 7 bits whatever the word held above them.
    const std::uint32_t message = make_short_message(status, static_cast<std::uint8_t>(first),
                                                     kind == PROGRAM_CHANGE || kind == 0xD0
                                                         ? std::uint8_t{0}
                                                         : static_cast<std::uint8_t>(second));
    // Read once, so that a tone change during the call cannot split one message between two
    // channels.
    const int channel = channel_.load(std::memory_order_relaxed);
    const auto send = [&out](std::uint32_t word) { out.words[out.count++] = word; };

    if (kind == PROGRAM_CHANGE) {
        out.program_asked = first;
        return out;
    }
    std::int8_t* const held_on = &note_channel_[keyboard_channel][static_cast<std::size_t>(first)];
    // A Note On with velocity 0 is a release too, and must not be recorded as a held note.
    const bool note_off = kind == NOTE_OFF || (kind == NOTE_ON && second == 0);
    if (note_off) {
        // A release for a note never forwarded has nothing to release on the device.
        if (*held_on != NOT_HELD)
            send(on_channel(message, *held_on));
        *held_on = NOT_HELD;
        return out;
    }
    if (kind == NOTE_ON) {
        // The table has room for one channel per note, so the old one is released before it is
        // overwritten: note 60 held on 2 and struck again with the tone on 5 sends a release on 2,
        // then the Note On on 5.
        if (*held_on != NOT_HELD && *held_on != channel)
            send(note_on(*held_on, first, 0));
        *held_on = static_cast<std::int8_t>(channel);
        send(on_channel(message, channel));
        return out;
    }
    if (kind == POLYPHONIC_PRESSURE) {
        if (*held_on != NOT_HELD)
            send(on_channel(message, *held_on));
        return out;
    }
    if (kind == CONTROL_CHANGE) {
        if (first == BANK_SELECT_MSB || first == BANK_SELECT_LSB)
            return out;
        if (first == ALL_SOUND_OFF || first >= FIRST_ALL_NOTES_OFF) {
            // Leaves out the tone's channel, which gets the message just below whether or not it
            // holds notes, so no channel gets it twice.
            end_notes_elsewhere(keyboard_channel, channel, [&](int other) { send(on_channel(message, other)); });
            send(on_channel(message, channel));
            return out;
        }
        if (const auto pedal = pedal_index(first)) {
            std::uint16_t& pressed_on = pedal_channels_[keyboard_channel][*pedal];
            const bool pressed = second >= PEDAL_PRESSED;
            // Down, it moves on every channel it holds notes on, and comes to the tone's; up, it is
            // lifted on each, or on the tone's when it was down nowhere.
            if (pressed)
                pressed_on = static_cast<std::uint16_t>(pressed_on | 1u << channel);
            // Reached only by a release with no press recorded, since a press has just set a bit.
            if (pressed_on == 0)
                send(on_channel(message, channel));
            for (int other = 0; other < static_cast<int>(CHANNEL_COUNT); ++other)
                if ((pressed_on >> other & 1) != 0)
                    send(on_channel(message, other));
            // Cleared only after the loop has used the bits to send the release. Pressed on 0 and
            // moved again with the tone on 3, the pedal has bits 0 and 3 set, and its release goes
            // to both.
            if (!pressed)
                pressed_on = 0;
            return out;
        }
    }
    send(on_channel(message, channel));
    return out;
}

bool keyboard_thru::holds_any() const
{
    for (const auto& notes : note_channel_)
        for (const std::int8_t held_on : notes)
            if (held_on != NOT_HELD)
                return true;
    for (const auto& pedals : pedal_channels_)
        for (const std::uint16_t pressed_on : pedals)
            if (pressed_on != 0)
                return true;
    return false;
}
