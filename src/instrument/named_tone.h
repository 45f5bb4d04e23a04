#pragma once

#include <string>
#include <vector>

// One tone an instrument names: the messages that select it and what its maker calls it.
struct named_tone {
    // Bank Select sent before the Program Change, controller 0 and controller 32 (0..127);
    // -1: that controller is not sent.
    int bank_msb = -1;
    int bank_lsb = -1;
    int program = 0;  // 0..127
    // The channel (0..15) the tone sounds on when it cannot sound on the run's: a SoundFont's
    // drum kits play on the percussion channel only. -1: the run's channel.
    int channel = -1;
    // As the maker wrote it: printed through printable(), never as it stands.
    std::string name;
};

// The tones of one channel of an instrument, bank by bank in the order its maker gives them.
using tone_list = std::vector<named_tone>;

// The tone's Bank Select as a tone line shows it and -b takes it back: "MSB", "MSB:LSB", or
// "-:LSB" for the LSB alone; empty for a tone that sends none.
std::string bank_select_text(const named_tone& tone);

// The tone of the list that these messages select, or null. With no Bank Select at all, the
// device plays the bank it starts in: a tone that sends none, or 0 (MSB 0 and LSB 0 or none); in
// a list with none such, whose every tone sends an LSB, MSB 0 and the LSB of the first map it
// lists (an SC-88 Pro's 3, its own, before the SC-88's 2 and the SC-55's 1). A tone of any other
// bank is not what sounds, and none is found.
// A controller that is not sent while the other is leaves the device in the bank it is in: the
// tone that sends none or 0 for it is taken first, then the first in the list's order.
const named_tone* find_tone(const tone_list& tones, int bank_msb, int bank_lsb, int program);

// Whether the list names any tone of the bank a device starts in, which sounds with no Bank Select.
bool names_a_starting_bank(const tone_list& tones);

// The tones of the list that sound on this channel. A list that marks the tones that sound on a
// channel of their own (drum kits, on the percussion channel) gives those alone there, and the
// others alone elsewhere, where its kits would be melodic tones; a list that marks none, as a
// MIDNAM document's of one channel, is the channel's whole.
tone_list tones_sounding_on(const tone_list& tones, int channel);
