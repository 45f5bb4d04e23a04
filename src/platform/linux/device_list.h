#pragma once

// Which device tonestep plays to, decided from what the machine has and nothing else: every
// device in the order in which device 0 is looked for, the list that --list shows, the device
// that --device TEXT picks and the line that says why none is. The ALSA sequencer's ports that
// make sound of their own come first, then those that lead to an instrument, then a running
// JACK server's ports, then the built-in synthesizer when it has a SoundFont, so that a machine
// with none of them still sounds. Other programs' ALSA ports, such as a MIDI monitor's, come
// last and are never device 0.

#include "platform/linux/midi_outputs/alsa_seq_ports.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The name of tonestep's own clients of the ALSA sequencer and of JACK.
inline constexpr const char* OWN_CLIENT_NAME = "tonestep";

enum class device_kind { alsa_port, jack_port, builtin_synth };

// A device that can be played to, as found, before it is opened.
struct device_candidate {
    device_kind kind;
    std::string name;  // what --device TEXT is looked for in
    // Device 0 is never a port that is no instrument, such as a MIDI monitor's; it can be chosen.
    bool can_be_default = true;
    std::optional<alsa_port> alsa;

    bool operator==(const device_candidate& other) const { return kind == other.kind && name == other.name; }
};

device_candidate builtin_synth_candidate();

// What the machine has. The sources that cost time are functions, asked only once the search
// reaches them: with an ALSA instrument there, no JACK client is made.
struct device_sources {
    // Every port of the ALSA sequencer, in its order, with its role; none without a sequencer.
    std::vector<alsa_port> alsa_ports;
    // The MIDI input ports of a running JACK server, in its order; none without a server.
    std::function<std::vector<std::string>()> jack_midi_inputs;
    // The SoundFont the built-in synthesizer would play; empty when there is none, and with it
    // no built-in synthesizer.
    std::string synth_soundfont;
    // Where the built-in synthesizer's sound would go, "JACK" or "PulseAudio" for example;
    // empty when nowhere. Only the list asks, when it reaches the built-in synthesizer.
    std::function<std::string()> synth_audio_route;
};

// Hands every device to visit, in the order in which device 0 is looked for, until visit returns
// true. Returns whether it did.
bool find_devices(const device_sources& sources, const std::function<bool(const device_candidate&)>& visit);

// Hands each device that may be device 0 to try_to_open, in order, until it returns true (the
// device opened). Returns whether one did. Once a port that is no instrument is reached, none
// is left that may be.
bool find_default_device(const device_sources& sources,
                         const std::function<bool(const device_candidate&)>& try_to_open);

// What --list shows, a device a line, "N: description", the chosen one marked "(chosen)". With
// none chosen, device 0 is marked "(default)" when a run with no options would be heard
// through it: not the built-in synthesizer when its sound would go nowhere, and no port that
// is no instrument.
// `note_for`, when given, is asked for what to add to a device's line, from its name.
std::vector<std::string> list_devices(const device_sources& sources, const std::optional<device_candidate>& chosen,
                                      const std::function<std::string(const std::string& name)>& note_for = {});

// What the command line asks for.
struct device_request {
    // --device TEXT, not empty: a number from the list, a part of a device's name or of its
    // kind as the list shows it, or the address of an ALSA sequencer port.
    std::string text;
    // The port that TEXT names in the sequencer's own forms ("20:0", "FLUID Synth:0"), when it
    // is in one of them and not a number from the list.
    std::optional<snd_seq_addr_t> alsa_address;
    // --soundfont: the built-in synthesizer is the device.
    bool soundfont_given = false;
    // TEXT is in one of the sequencer's forms, but the machine has no ALSA sequencer to read it.
    bool alsa_address_without_sequencer = false;
};

struct device_pick {
    std::optional<device_candidate> device;
    std::string refusal;  // when no device is picked: why, in a line for the user
};

// The device that --device TEXT picks, the first in the list that it names; the devices after
// it are not looked for.
device_pick pick_device(const device_sources& sources, const device_request& request);

// The --device TEXT that picks `device` again once the list has changed around it, where its
// number in the list would pick another: the device's name (an ALSA port's without its
// address, which the sequencer gives anew each time a client comes), else an ALSA port's
// address; whichever the list's first match finds to be that device now, and prints as it
// is. Empty when only its number names it. `alsa_address_of` reads TEXT as midi_out_choose does.
std::string lasting_device_text(const device_sources& sources, const device_candidate& device, bool soundfont_given,
                                const std::function<std::optional<snd_seq_addr_t>(const std::string&)>& alsa_address_of);
