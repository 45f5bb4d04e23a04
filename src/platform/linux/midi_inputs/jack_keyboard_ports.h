#pragma once

#include "platform/linux/midi_inputs/keyboard_port.h"

#include <jack/jack.h>

#include <vector>

// The JACK MIDI output ports a keyboard can be played from, other clients' only, physical
// capture ports (keyboards) first.
std::vector<keyboard_port> jack_keyboard_ports(jack_client_t* client);
