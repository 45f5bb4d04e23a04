#pragma once

#include "platform/linux/midi_inputs/keyboard_port.h"

#include <vector>

// The ports a keyboard can be played from into the device midi_out_choose picked (device 0, when
// it picked none): the sequencer's beside an ALSA port, JACK's beside a JACK port, and beside the
// built-in synthesizer those of what its audio runs beside, JACK's when it plays through JACK,
// else the sequencer's. Opens no device; lets go of the search once listed.
std::vector<keyboard_port> keyboard_ports_beside_chosen_device();
