// libFuzzer target for the cache of an instrument's tones, which anyone who can write to the
// cache folder may have changed: whatever its text, reading it ends; a cache it accepts holds
// MIDI-range numbers only and only what a document's reader makes (no tone's own channel, no
// more tones nor longer names than the readers' bounds), is for the key it was asked for, and
// is written back as the same text.

#include "instrument/instrument_bounds.h"
#include "instrument/tone_cache.h"
#include "tone_cache_seed_key.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tone_cache_key key = tone_cache_seed_key();
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::string warning;
    const auto read = parse_tone_cache(text, key, warning);
    if (!read)
        return 0;
    require(read->file == key.path);
    require(read->maker.size() <= LONGEST_MAKER && read->model.size() <= LONGEST_MODEL);
    std::size_t tone_count = 0;
    for (std::size_t channel = 0; channel < read->channel_tones.size(); ++channel) {
        const auto& tones = read->channel_tones[channel];
        if (!tones)
            continue;
        for (const named_tone& tone : *tones)
            require(tone.bank_msb >= -1 && tone.bank_msb <= 127 && tone.bank_lsb >= -1 && tone.bank_lsb <= 127 &&
                    tone.program >= 0 && tone.program <= 127 &&
                    (tone.channel == -1 || tone.channel == PERCUSSION_CHANNEL) && tone.name.size() <= LONGEST_NAME);
        // Each list once, however many channels share it.
        bool shared = false;
        for (std::size_t other = 0; other < channel; ++other)
            shared = shared || read->channel_tones[other] == tones;
        tone_count += shared ? 0 : tones->size();
    }
    require(tone_count <= MOST_TONES);
    require(tone_cache_text(key, *read, warning) == text);
    return 0;
}
