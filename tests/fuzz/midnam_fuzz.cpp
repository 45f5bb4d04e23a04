// libFuzzer target for the MIDNAM reader: whatever the bytes, the reader returns, either the
// entries and the instrument or a problem of one line, and what it returns holds together.

#include "instrument/midnam_document.h"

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

    problem.clear();
    const auto read = parse_midnam_instrument(text, "fuzz.midnam", "", problem);
    if (!read) {
        require_one_line(problem);
        return 0;
    }
    // A document that yields an instrument lists it first (unless a later MasterDeviceNames is faulty).
    if (entries)
        require(!entries->empty() && entries->front().model == read->model && entries->front().maker == read->maker);
    bool names_a_tone = false;
    for (const auto& tones : read->channel_tones) {
        if (!tones)
            continue;
        for (const named_tone& tone : *tones) {
            require(is_data_byte_or_absent(tone.bank_msb) && is_data_byte_or_absent(tone.bank_lsb));
            require(tone.program >= 0 && tone.program <= 127 && tone.channel == -1);
        }
        names_a_tone = names_a_tone || !tones->empty();
    }
    require(names_a_tone);
    return 0;
}
