#include "named_tone.h"

#include "midi/short_message.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// How far a tone is from what a device plays when a controller is not sent: nothing, for a tone
// that sends none or 0, the bank a device is in when nothing has selected another; one step for
// a tone in another bank, which the device may be in all the same.
int distance(int sent, int tone_value)
{
    return sent >= 0 || tone_value <= 0 ? 0 : 1;
}

// The LSB of the map an instrument starts in, where its LSB chooses a map rather than a bank:
// a list that names no tone of MSB and LSB 0 (or none) gives one with each, the first it lists
// with MSB 0 its own (an SC-88 Pro's tones send 3, its own map, then 2 and 1, the SC-88's and
// the SC-55's, which it plays only once selected).
std::optional<int> own_map_lsb(const tone_list& tones)
{
    std::optional<int> first_map;
    for (const named_tone& tone : tones) {
        if (tone.bank_msb > 0)
            continue;
        if (tone.bank_lsb <= 0)
            return std::nullopt;
        if (!first_map)
            first_map = tone.bank_lsb;
    }
    return first_map;
}

// A tone of the bank a device plays before any Bank Select: one that sends none or 0 for each, or
// MSB 0 and the LSB of its own map.
bool in_starting_bank(const named_tone& tone, std::optional<int> own_lsb)
{
    return tone.bank_msb <= 0 && (tone.bank_lsb <= 0 || tone.bank_lsb == own_lsb);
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
    if (bank_msb < 0 && bank_lsb < 0) {
        // No Bank Select at all: only the bank the device starts in is sure to be the one it plays.
        const std::optional<int> own_lsb = own_map_lsb(tones);
        const auto found = std::find_if(tones.begin(), tones.end(), [&](const named_tone& tone) {
            return tone.program == program && in_starting_bank(tone, own_lsb);
        });
        return found == tones.end() ? nullptr : &*found;
    }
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

bool names_a_starting_bank(const tone_list& tones)
{
    const std::optional<int> own_lsb = own_map_lsb(tones);
    return std::any_of(tones.begin(), tones.end(), [&](const named_tone& tone) { return in_starting_bank(tone, own_lsb); });
}

tone_list tones_sounding_on(const tone_list& tones, int channel)
{
    const bool marks_channels =
        std::any_of(tones.begin(), tones.end(), [](const named_tone& tone) { return tone.channel >= 0; });
    if (!marks_channels)
        return tones;
    tone_list sounding;
    std::copy_if(tones.begin(), tones.end(), std::back_inserter(sounding), [&](const named_tone& tone) {
        return tone.channel >= 0 ? tone.channel == channel : channel != PERCUSSION_CHANNEL;
    });
    return sounding;
}
