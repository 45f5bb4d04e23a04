// What a keyboard's sequencer event is forwarded as: the channel messages a MIDI line would
// carry, whatever out-of-range numbers a program puts in the event.

#include "platform/linux/midi_inputs/alsa_event_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

snd_seq_event_t note_event(snd_seq_event_type_t type, unsigned char channel, unsigned char note,
                           unsigned char velocity)
{
    // Zeroes the fields a case does not set, so the result depends only on the arguments.
    snd_seq_event_t event{};
    event.type = type;
    event.data.note.channel = channel;
    event.data.note.note = note;
    event.data.note.velocity = velocity;
    return event;
}

// The value is signed because pitch bend runs below zero and some cases pass negative numbers. The
// kinds that carry no channel message are built here too, since only their type matters to the
// test.
snd_seq_event_t control_event(snd_seq_event_type_t type, unsigned char channel, unsigned int param, int value)
{
    snd_seq_event_t event{};
    event.type = type;
    event.data.control.channel = channel;
    event.data.control.param = param;
    event.data.control.value = value;
    return event;
}

// Writes each word as the bytes of a MIDI line, lowest byte first: 0x643c94 becomes "94 3c 64".
// Only the first count entries are read.
std::vector<std::string> hex_words(const alsa_channel_words& made)
{
    std::vector<std::string> words;
    for (std::size_t i = 0; i < made.count; ++i) {
        const std::uint32_t word = made.words[i];
        char text[16];
        // Program change and channel pressure carry one data byte, so a third byte in their words
        // is neither printed nor compared. The mask drops the channel: 0xc3 gives 0xc0.
        const bool two_bytes = (word & 0xF0) == 0xC0 || (word & 0xF0) == 0xD0;
        if (two_bytes)
            std::snprintf(text, sizeof text, "%02x %02x", word & 0xFF, (word >> 8) & 0xFF);
        else
            std::snprintf(text, sizeof text, "%02x %02x %02x", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
        words.emplace_back(text);
    }
    return words;
}

// An empty list of words means the event must produce no message; what names the case when it
// fails.
struct event_case {
    const char* what;
    snd_seq_event_t event;
    std::vector<std::string> words;
};

TEST(AlsaEventWords, EachKindAsItsChannelMessages)
{
    // The wider values split into 7-bit halves. 0x1234 is 36 * 128 + 52, hence 24 and 34 in hex,
    // with the LSB on controller 7 + 32 = 0x27. NRPN number 0x0102 is 2 * 128 + 2, and its value
    // 0x0304 is 6 * 128 + 4. Pitch bend is offset by 8192, so 0 becomes 64 * 128 and is sent as 00
    // 40, LSB first. Channel 17 keeps its low four bits and becomes 1.
    const std::vector<event_case> cases = {
        {"note on", note_event(SND_SEQ_EVENT_NOTEON, 4, 60, 100), {"94 3c 64"}},
        {"note on of velocity 0, left for the router", note_event(SND_SEQ_EVENT_NOTEON, 0, 60, 0), {"90 3c 00"}},
        {"note-off with its velocity", note_event(SND_SEQ_EVENT_NOTEOFF, 15, 60, 40), {"8f 3c 28"}},
        {"polyphonic pressure", note_event(SND_SEQ_EVENT_KEYPRESS, 1, 61, 7), {"a1 3d 07"}},
        {"a channel beyond 16 wraps as on the line", note_event(SND_SEQ_EVENT_NOTEON, 17, 60, 1), {"91 3c 01"}},
        {"a note or velocity beyond 7 bits is held at 127", note_event(SND_SEQ_EVENT_NOTEON, 0, 200, 255),
         {"90 7f 7f"}},
        {"controller", control_event(SND_SEQ_EVENT_CONTROLLER, 2, 1, 64), {"b2 01 40"}},
        {"a controller beyond 127 is none", control_event(SND_SEQ_EVENT_CONTROLLER, 2, 128, 64), {}},
        {"a controller's value out of range held", control_event(SND_SEQ_EVENT_CONTROLLER, 2, 7, -5), {"b2 07 00"}},
        {"program change", control_event(SND_SEQ_EVENT_PGMCHANGE, 3, 0, 5), {"c3 05"}},
        {"channel pressure", control_event(SND_SEQ_EVENT_CHANPRESS, 3, 0, 300), {"d3 7f"}},
        {"pitch bend, centre", control_event(SND_SEQ_EVENT_PITCHBEND, 0, 0, 0), {"e0 00 40"}},
        {"pitch bend, lowest", control_event(SND_SEQ_EVENT_PITCHBEND, 0, 0, -8192), {"e0 00 00"}},
        {"pitch bend, highest", control_event(SND_SEQ_EVENT_PITCHBEND, 0, 0, 8191), {"e0 7f 7f"}},
        {"pitch bend beyond its range held", control_event(SND_SEQ_EVENT_PITCHBEND, 0, 0, 1 << 30), {"e0 7f 7f"}},
        {"14-bit controller: MSB, then LSB at +32", control_event(SND_SEQ_EVENT_CONTROL14, 0, 7, 0x1234),
         {"b0 07 24", "b0 27 34"}},
        {"14-bit controller 32 or more: one controller", control_event(SND_SEQ_EVENT_CONTROL14, 0, 64, 127),
         {"b0 40 7f"}},
        {"NRPN: number, then value", control_event(SND_SEQ_EVENT_NONREGPARAM, 5, 0x0102, 0x0304),
         {"b5 63 02", "b5 62 02", "b5 06 06", "b5 26 04"}},
        {"RPN: pitch bend range", control_event(SND_SEQ_EVENT_REGPARAM, 0, 0, 2 << 7),
         {"b0 65 00", "b0 64 00", "b0 06 02", "b0 26 00"}},
        {"SysEx: nothing", control_event(SND_SEQ_EVENT_SYSEX, 0, 0, 0), {}},
        {"clock: nothing", control_event(SND_SEQ_EVENT_CLOCK, 0, 0, 0), {}},
        {"a note with a duration, which would have no note-off: nothing", note_event(SND_SEQ_EVENT_NOTE, 0, 60, 64),
         {}},
        {"an announcement: nothing", control_event(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 0, 0, 0), {}},
    };
    // EXPECT_EQ lets the remaining cases run after a failure. Comparing whole vectors checks the
    // number and order of messages too, which matters where a parameter's number must precede its
    // value.
    for (const event_case& c : cases)
        EXPECT_EQ(hex_words(alsa_event_words(c.event)), c.words) << c.what;
}

}  // namespace
