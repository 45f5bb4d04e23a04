/*
 * Turns a SoundFont's presets into the ordered list of tones that a Bank Select style can reach.
 * Unreachable presets are dropped first, the rest are sorted by walk order and program, and a
 * preset that differs from the one before it becomes a tone. That duplicate check looks only at
 * neighbours, so it relies on the sort.
 */
#include "platform/linux/synth/soundfont_tones.h"

#include "midi/short_message.h"
#include "platform/linux/synth/soundfont_loading.h"

#include <algorithm>

namespace {

constexpr int LAST_MELODIC_BANK = 127;

bool reachable(const soundfont_preset& preset, bank_select_style style)
{
    const int bank = preset.bank;
    if (preset.program < 0 || preset.program >= PROGRAM_COUNT)
        return false;
    if (bank == PERCUSSION_BANK)
        return true;
    if (bank < MELODIC_BANK || bank > LAST_MELODIC_BANK)
        return false;
    // Bank 5, say, passes in gs and xg but is dropped in gm.
    return style != bank_select_style::gm || bank == MELODIC_BANK;
}

// The drum kits come after every melodic bank.
int walk_order(int bank)
{
    return bank == PERCUSSION_BANK ? LAST_MELODIC_BANK + 1 : bank;
}

named_tone tone_of(const soundfont_preset& preset, bank_select_style style)
{
    named_tone tone;
    tone.program = preset.program;
    tone.name = preset.name;
    if (preset.bank == PERCUSSION_BANK) {
        // The percussion channel plays the drum kits whatever Bank Select says.
        tone.channel = PERCUSSION_CHANNEL;
        return tone;
    }
    // Bank 8 becomes MSB 8 in gs, with the LSB left as it was, and MSB 0 with LSB 8 in xg.
    switch (style) {
    case bank_select_style::gm:  // Bank Select is ignored: none is sent
        break;
    case bank_select_style::gs:
        tone.bank_msb = preset.bank;
        break;
    case bank_select_style::xg:  // MSB 0 is XG's melodic voices; LSB the bank
        tone.bank_msb = MELODIC_BANK;
        tone.bank_lsb = preset.bank;
        break;
    }
    return tone;
}

}  // namespace

tone_list soundfont_tones(std::vector<soundfont_preset> presets, bank_select_style style)
{
    std::erase_if(presets, [style](const soundfont_preset& preset) { return !reachable(preset, style); });
    // Stable, so that of presets with the same bank and program the one given first stays first
    // and is the one kept below.
    std::stable_sort(presets.begin(), presets.end(), [](const soundfont_preset& a, const soundfont_preset& b) {
        const int a_order = walk_order(a.bank);
        const int b_order = walk_order(b.bank);
        return a_order != b_order ? a_order < b_order : a.program < b.program;
    });
    tone_list tones;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (i > 0 && presets[i].bank == presets[i - 1].bank && presets[i].program == presets[i - 1].program)
            continue;
        tones.push_back(tone_of(presets[i], style));
    }
    return tones;
}
