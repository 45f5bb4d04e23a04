#pragma once

#include "instrument/named_tone.h"
#include "platform/linux/synth/bank_select_style.h"

#include <string>
#include <vector>

// A preset as a SoundFont's header names it.
struct soundfont_preset {
    int bank;
    int program;
    std::string name;
};

// Every preset that the messages of a tone can select in that style, as tones to step through:
// the melodic ones by bank, then program, then the drum kits by program, on the percussion
// channel, where alone they sound. Of two presets alike, the first given is the one played.
// A bank that Bank Select cannot reach in the style (every one but the first in gm, any above
// 127) is left out, as is a program above 127.
tone_list soundfont_tones(std::vector<soundfont_preset> presets, bank_select_style style);
