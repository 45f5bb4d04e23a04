#pragma once

#include <alsa/asoundlib.h>

#include <array>
#include <cstddef>
#include <cstdint>

// The channel messages one event of the ALSA sequencer stands for, as a keyboard's MIDI line
// would carry them, packed as make_short_message packs them: none for an event of another kind
// (SysEx, clock, a note with a duration, announcements), two for a 14-bit controller below 32
// (its most significant byte first, then the least at the controller plus 32), four for a
// (non-)registered parameter (its number, then its value, each most significant byte first).
// Whatever the event holds, every word is a whole channel message with data bytes of 7 bits.
struct alsa_channel_words {
    std::array<std::uint32_t, 4> words{};
    std::size_t count = 0;
};

alsa_channel_words alsa_event_words(const snd_seq_event_t& event);
