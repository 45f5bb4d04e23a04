#include "named_tone.h"

#include <algorithm>

namespace {

bool selects(int sent, int wanted)
{
    return sent < 0 ? wanted <= 0 : sent == wanted;
}

}  // namespace

const named_tone* find_tone(const tone_list& tones, int bank_msb, int bank_lsb, int program)
{
    const auto found = std::find_if(tones.begin(), tones.end(), [&](const named_tone& tone) {
        return tone.program == program && selects(bank_msb, tone.bank_msb) && selects(bank_lsb, tone.bank_lsb);
    });
    return found == tones.end() ? nullptr : &*found;
}
