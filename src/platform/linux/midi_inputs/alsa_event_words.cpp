/*
 * Turns one sequencer event into the raw channel messages it stands for. The event's type picks a
 * case, which reads the note or control part of the event and passes status and data values to a
 * small collector, which limits and packs them into the next free word. No state is kept between
 * calls, and an event without a case yields a count of zero.
 */
#include "platform/linux/midi_inputs/alsa_event_words.h"

#include "midi/short_message.h"

#include <algorithm>

namespace {

// Controllers that carry a (non-)registered parameter's number and its value.
constexpr long NRPN_MSB = 99;
constexpr long NRPN_LSB = 98;
constexpr long RPN_MSB = 101;
constexpr long RPN_LSB = 100;
constexpr long DATA_ENTRY_MSB = 6;
constexpr long DATA_ENTRY_LSB = 38;
// A 14-bit controller's number below this has its low seven bits at the number plus 32.
constexpr long FOURTEEN_BIT_CONTROLLERS = 32;
constexpr long CONTROLLER_COUNT = 128;
constexpr long PITCH_BEND_CENTRE = 8192;
constexpr long FOURTEEN_BIT_MAX = 16383;
constexpr long DATA_MAX = 127;

// Masking keeps a channel above 15 from spilling into the message kind: 0x90 with channel 17 gives
// 0x91.
std::uint8_t status_on(std::uint8_t kind, unsigned char channel)
{
    return static_cast<std::uint8_t>(kind | (channel & 0x0F));
}

long fourteen_bits(long value)
{
    return std::clamp(value, 0L, FOURTEEN_BIT_MAX);
}

// Nothing checks the count against the array, so no case may add more than four words.
struct made_words {
    alsa_channel_words made;
    void add(std::uint8_t status, long first, long second)
    {
        // Values are clamped, not masked: 200 becomes 127 rather than 72.
        made.words[made.count++] = make_short_message(status, static_cast<std::uint8_t>(std::clamp(first, 0L, DATA_MAX)),
                                                      static_cast<std::uint8_t>(std::clamp(second, 0L, DATA_MAX)));
    }
};

}  // namespace

alsa_channel_words alsa_event_words(const snd_seq_event_t& event)
{
    made_words out;
    const auto& note = event.data.note;
    const auto& control = event.data.control;
    const long param = static_cast<long>(control.param);
    const long value = static_cast<long>(control.value);
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEON:
        out.add(status_on(0x90, note.channel), note.note, note.velocity);
        break;
    case SND_SEQ_EVENT_NOTEOFF:
        out.add(status_on(0x80, note.channel), note.note, note.velocity);
        break;
    case SND_SEQ_EVENT_KEYPRESS:
        out.add(status_on(0xA0, note.channel), note.note, note.velocity);
        break;
    case SND_SEQ_EVENT_CONTROLLER:
        // Dropped when out of range, since clamping would turn it into controller 127.
        if (param < CONTROLLER_COUNT)
            out.add(status_on(0xB0, control.channel), param, value);
        break;
    case SND_SEQ_EVENT_PGMCHANGE:
        out.add(status_on(0xC0, control.channel), value, 0);
        break;
    case SND_SEQ_EVENT_CHANPRESS:
        out.add(status_on(0xD0, control.channel), value, 0);
        break;
    case SND_SEQ_EVENT_PITCHBEND: {
        // The sequencer centres bend on 0, MIDI on 8192: 0 goes out as 0 then 64, low bits first.
        const long bend = fourteen_bits(value + PITCH_BEND_CENTRE);
        out.add(status_on(0xE0, control.channel), bend & 0x7F, bend >> 7);
        break;
    }
    case SND_SEQ_EVENT_CONTROL14:
        if (param < FOURTEEN_BIT_CONTROLLERS) {
            // Controller 1 at 1000 becomes controller 1 at 7 and controller 33 at 104.
            out.add(status_on(0xB0, control.channel), param, fourteen_bits(value) >> 7);
            out.add(status_on(0xB0, control.channel), param + FOURTEEN_BIT_CONTROLLERS, fourteen_bits(value) & 0x7F);
        } else if (param < CONTROLLER_COUNT) {
            out.add(status_on(0xB0, control.channel), param, value);
        }
        break;
    case SND_SEQ_EVENT_NONREGPARAM:
    case SND_SEQ_EVENT_REGPARAM: {
        const bool registered = event.type == SND_SEQ_EVENT_REGPARAM;
        const std::uint8_t status = status_on(0xB0, control.channel);
        // The number goes first because data entry acts on the parameter selected last.
        out.add(status, registered ? RPN_MSB : NRPN_MSB, fourteen_bits(param) >> 7);
        out.add(status, registered ? RPN_LSB : NRPN_LSB, fourteen_bits(param) & 0x7F);
        out.add(status, DATA_ENTRY_MSB, fourteen_bits(value) >> 7);
        out.add(status, DATA_ENTRY_LSB, fourteen_bits(value) & 0x7F);
        break;
    }
    default:
        break;
    }
    return out.made;
}
