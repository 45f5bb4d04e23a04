#include "named_tone.h"

namespace {

// How far a tone is from what a device plays when a controller is not sent: nothing, for a tone
// that sends none or 0, the bank a device is in when nothing has selected another; one step for
// a tone in another bank, which the device may be in all the same.
int distance(int sent, int tone_value)
{
    return sent >= 0 || tone_value <= 0 ? 0 : 1;
}

}  // namespace

std::string bank_select_text(const named_tone& tone)
{
    if (tone.bank_msb < 0 && tone.bank_lsb < 0)
        return "";
    std::string text = tone.bank_msb >= 0 ? std::to_string(tone.bank_msb) : "-";
    if (tone.bank_lsb >= 0)
        text.append(":").append(std::to_string(tone.bank_lsb));
    return text;
}

const named_tone* find_tone(const tone_list& tones, int bank_msb, int bank_lsb, int program)
{
    const named_tone* nearest = nullptr;
    int nearest_distance = 0;
    for (const named_tone& tone : tones) {
        const bool selected = tone.program == program && (bank_msb < 0 || tone.bank_msb == bank_msb) &&
                              (bank_lsb < 0 || tone.bank_lsb == bank_lsb);
        if (!selected)
            continue;
        const int tone_distance = distance(bank_msb, tone.bank_msb) + distance(bank_lsb, tone.bank_lsb);
        if (nearest == nullptr || tone_distance < nearest_distance) {
            nearest = &tone;
            nearest_distance = tone_distance;
        }
    }
    return nearest;
}
