// libFuzzer target for the marks file, which a person edits and other programs may write: whatever
// its bytes, reading it ends; the marks it finds are whole lines of it, in order, that give MIDI-range
// numbers; a mark adds a line after every byte there, and an unmark takes out that tone's lines
// alone, so that marking and unmarking a tone gives the file back.

#include "marks_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

// The options of make_marks_seeds' own lines.
const std::vector<std::string> CHOSEN = {"-d", "midi monitor", "-i", "sc-88pro"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const std::vector<kept_mark> marks = marks_of_run(text, CHOSEN);
    std::size_t after = 0;
    for (const kept_mark& mark : marks) {
        require(mark.begin >= after && mark.begin < mark.end && mark.end <= text.size());
        require(mark.begin == 0 || text[mark.begin - 1] == '\n');
        require(mark.end == text.size() || text[mark.end - 1] == '\n');
        const named_tone& tone = mark.tone;
        require(tone.bank_msb >= -1 && tone.bank_msb <= 127 && tone.bank_lsb >= -1 && tone.bank_lsb <= 127 &&
                tone.program >= 0 && tone.program <= 127 && tone.channel >= 0 && tone.channel <= 15);
        after = mark.end;
    }
    const std::string ended = text.empty() || text.ends_with('\n') ? std::string(text) : std::string(text) + "\n";
    const named_tone fresh{7, 7, 7, 7, "Fresh"};
    const std::string marked = text_with_mark(text, fresh, true, CHOSEN);
    require(marked.starts_with(text));
    if (marked != text)
        require(text_with_mark(marked, fresh, false, CHOSEN) == ended);
    if (!marks.empty()) {
        const named_tone& first = marks.front().tone;
        const std::string unmarked = text_with_mark(text, first, false, CHOSEN);
        require(unmarked.size() < text.size());
        for (const kept_mark& left : marks_of_run(unmarked, CHOSEN))
            require(!(left.tone.channel == first.channel && left.tone.bank_msb == first.bank_msb &&
                      left.tone.bank_lsb == first.bank_lsb && left.tone.program == first.program));
    }
    return 0;
}
