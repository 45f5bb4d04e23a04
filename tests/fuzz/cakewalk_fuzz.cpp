// libFuzzer target for the Cakewalk instrument file reader: whatever the file holds, each
// instrument it lists is read or refused in one line, and what is read is a tone stepper's to
// send as it stands: programs and bank selects in MIDI's range, names in UTF-8, within the
// readers' bounds, and what was left out told in one line.

#include "instrument/cakewalk_instruments.h"
#include "instrument/instrument_bounds.h"
#include "instrument/windows_1252_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t INSTRUMENTS_READ = 4;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

void check_problem(const std::string& problem)
{
    require(!problem.empty());
    require(problem.find('\n') == std::string::npos && problem.find('\r') == std::string::npos);
    require(problem.back() != '.');
}

void check_instrument(const instrument& read, const std::string& model)
{
    require(read.maker.empty());
    require(read.model == model || model.empty());
    const auto& tones = read.channel_tones[0];
    require(tones != nullptr && !tones->empty() && tones->size() <= MOST_TONES);
    for (const auto& channel : read.channel_tones)
        require(channel == tones);
    for (const named_tone& tone : *tones) {
        require(tone.program >= 0 && tone.program <= 127);
        require(tone.bank_msb >= -1 && tone.bank_msb <= 127);
        require(tone.bank_lsb >= -1 && tone.bank_lsb <= 127);
        require(tone.channel == -1 || tone.channel == PERCUSSION_CHANNEL);  // a drum kit a Drum[] line marks
        require(is_utf8_text(tone.name) && tone.name.size() <= LONGEST_NAME);
    }
}

void read_one(std::string_view text, const std::string& model)
{
    std::string problem;
    const auto read = parse_cakewalk_instrument(text, "fuzz.ins", model, problem);
    if (read) {
        check_instrument(*read, model);
        if (!problem.empty())
            check_problem(problem);
    } else {
        check_problem(problem);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto entries = parse_cakewalk_entries(text, "fuzz.ins", problem);
    if (!entries) {
        check_problem(problem);
        read_one(text, "");
        return 0;
    }
    require(entries->size() <= MOST_MODELS);
    if (!problem.empty())
        check_problem(problem);
    for (const instrument_entry& entry : *entries) {
        require(entry.maker.empty() && entry.file == "fuzz.ins" && is_utf8_text(entry.model));
        require(entry.model.size() <= LONGEST_MODEL);
    }
    read_one(text, "");
    for (std::size_t at = 0; at < entries->size() && at < INSTRUMENTS_READ; ++at) {
        // Every instrument listed can be asked for by the name listed.
        std::string refused;
        const auto read = parse_cakewalk_instrument(text, "fuzz.ins", (*entries)[at].model, refused);
        if (read)
            check_instrument(*read, (*entries)[at].model);
        else
            require(!refused.starts_with("defines"));
    }
    return 0;
}
