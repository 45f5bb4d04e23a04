// libFuzzer target for the MIDNAM reader: whatever the bytes, the reader returns, either the
// entries and the instrument or a problem of one line, and what it returns holds together and
// keeps to the readers' bounds, what it left out told in one line.

#include "instrument/instrument_bounds.h"
#include "instrument/midnam_document.h"

#include <algorithm>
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

void require_one_line(const std::string& problem)
{
    require(!problem.empty() && problem.find('\n') == std::string::npos);
}

bool is_data_byte_or_absent(int value)
{
    return value >= -1 && value <= 127;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto entries = parse_midnam_entries(text, "fuzz.midnam", problem);
    if (!entries)
        require_one_line(problem);
    else if (!problem.empty())
        require_one_line(problem);
    if (entries) {
        require(entries->size() <= MOST_MODELS);
        for (const instrument_entry& entry : *entries)
            require(entry.maker.str().size() <= LONGEST_MAKER && entry.model.size() <= LONGEST_MODEL);
    }

    problem.clear();
    const auto read = parse_midnam_instrument(text, "fuzz.midnam", "", problem);
    if (!read) {
        require_one_line(problem);
        return 0;
    }
    if (!problem.empty())
        require_one_line(problem);
    // A document that yields an instrument lists it first (unless a later MasterDeviceNames is faulty).
    if (entries)
        require(!entries->empty() && entries->front().model == read->model && entries->front().maker == read->maker);
    bool names_a_tone = false;
    std::size_t tone_count = 0;
    const tone_list* counted[CHANNEL_COUNT] = {};
    for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const auto& tones = read->channel_tones[channel];
        if (!tones)
            continue;
        for (const named_tone& tone : *tones) {
            require(is_data_byte_or_absent(tone.bank_msb) && is_data_byte_or_absent(tone.bank_lsb));
            require(tone.program >= 0 && tone.program <= 127 && tone.channel == -1);
            require(tone.name.size() <= LONGEST_NAME);
        }
        // Each list once, however many channels share it.
        if (std::find(counted, counted + channel, tones.get()) == counted + channel)
            tone_count += tones->size();
        counted[channel] = tones.get();
        names_a_tone = names_a_tone || !tones->empty();
    }
    require(names_a_tone && tone_count <= MOST_TONES);
    return 0;
}
