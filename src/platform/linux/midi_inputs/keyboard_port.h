#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A port a MIDI keyboard can be played from, as --inputs lists it and --thru takes it.
struct keyboard_port {
    std::string name;     // as listed: an ALSA client:port name, a JACK port's full name
    std::string address;  // an ALSA "C:P"; a JACK port's full name again
    // What --thru takes with no INPUT, the first such in the list: a keyboard (ALSA: a hardware
    // or generic MIDI port, not Midi Through, not a system port; JACK: a physical capture port).
    bool keyboard = false;
};

// Which port of the list INPUT names, as --device names a device: digits a number of the list,
// else an address or full name, else the first whose name holds it in any case; empty: the first
// keyboard. Nullopt when none.
std::optional<std::size_t> keyboard_port_named(const std::vector<keyboard_port>& ports, const std::string& input);
