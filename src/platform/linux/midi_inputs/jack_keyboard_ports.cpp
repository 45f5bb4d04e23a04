#include "platform/linux/midi_inputs/jack_keyboard_ports.h"

std::vector<keyboard_port> jack_keyboard_ports(jack_client_t* /*client*/) { return {}; }
