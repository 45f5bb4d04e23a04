#pragma once

#include "platform/linux/midi_inputs/keyboard_port.h"

#include <alsa/asoundlib.h>

#include <vector>

// The sequencer's ports a keyboard can be played from (those that can be read from and
// subscribed to), other clients' only, in the sequencer's order.
std::vector<keyboard_port> alsa_keyboard_ports(snd_seq_t* seq);
