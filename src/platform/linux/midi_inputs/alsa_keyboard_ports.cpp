#include "platform/linux/midi_inputs/alsa_keyboard_ports.h"

std::vector<keyboard_port> alsa_keyboard_ports(snd_seq_t* /*seq*/) { return {}; }
