// libFuzzer target for what a keyboard's program may put in a sequencer event that --thru reads:
// the input is a run of events, each as the sequencer hands it over. Whatever they hold, every
// word made of one is a channel message with 7-bit data on the event's channel (as its low four
// bits give it), at most four; and routed on, nothing is held once what is held is released.

#include "midi/keyboard_thru.h"
#include "platform/linux/midi_inputs/alsa_event_words.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Its tables are a few kilobytes: one for the run, as the platform keeps it.
    static keyboard_thru thru;
    thru.sound_on(0);
    for (std::size_t at = 0; at + sizeof(snd_seq_event_t) <= size; at += sizeof(snd_seq_event_t)) {
        snd_seq_event_t event;
        std::memcpy(&event, data + at, sizeof event);
        // The tone moves between channels where the input says.
        thru.sound_on(event.tag & 0x0F);
        const alsa_channel_words made = alsa_event_words(event);
        require(made.count <= made.words.size());
        for (std::size_t i = 0; i < made.count; ++i) {
            const std::uint32_t word = made.words[i];
            require(word <= 0xFFFFFF && (word & 0x80) != 0 && (word & 0xF0) != 0xF0);
            require((word >> 8 & 0x80) == 0 && (word >> 16 & 0x80) == 0);
            const bool channel_voice = event.type >= SND_SEQ_EVENT_NOTEON && event.type <= SND_SEQ_EVENT_KEYPRESS;
            const unsigned char channel = channel_voice ? event.data.note.channel : event.data.control.channel;
            require((word & 0x0F) == (channel & 0x0FU));
            const keyboard_thru::forwarded out = thru.take(word);
            require(out.count <= out.words.size());
        }
    }
    thru.release_held([](std::uint32_t) {});
    require(!thru.holds_any());
    return 0;
}
