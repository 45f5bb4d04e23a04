#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The ALSA sequencer's ports, and what each is to tonestep: a port that sounds, one that leads
// to an instrument, one that can be chosen but is no instrument, or one that tonestep passes
// over, and why.

struct alsa_seq_closer {
    void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
};
using alsa_seq_handle = std::unique_ptr<snd_seq_t, alsa_seq_closer>;

// Clients that are neither an instrument nor a keyboard, by their names. The kernel's
// snd-seq-dummy, on every Linux machine: it passes events on, and sounds nothing.
inline constexpr const char* ALSA_MIDI_THROUGH = "Midi Through";
// PipeWire's bridge between the sequencer and its own graph ("PipeWire-System",
// "PipeWire-RT-Event"): it passes events on to and from PipeWire's MIDI ports.
inline constexpr const char* ALSA_PIPEWIRE_BRIDGE_PREFIX = "PipeWire-";
// Every tonestep's client, this run's and another's.
inline constexpr const char* ALSA_OUR_CLIENT_NAME = "tonestep";

// A client of the sequencer named name, taking events in and out; null when the machine has no
// ALSA sequencer.
alsa_seq_handle open_alsa_sequencer(const char* name);

enum class alsa_port_role {
    synthesizer,  // makes sound of its own: a software or hardware synthesizer
    hardware,     // a driver's port, such as a USB MIDI cable or a keyboard's MIDI input
    other,        // any other program's port, such as a MIDI monitor: never device 0
    passed_over,  // not played to (see why_passed_over)
};

// What the sequencer tells of a port and its client.
struct alsa_port_facts {
    int client = 0;
    bool kernel_client = false;
    std::string client_name;
    unsigned int capability = 0;
    unsigned int type = 0;
};

struct alsa_port_role_found {
    alsa_port_role role;
    // For a port passed over: what it is, to finish "NAME is skipped: it ...".
    std::string why_passed_over;
};

alsa_port_role_found alsa_port_role_of(const alsa_port_facts& port, int own_client);

struct alsa_port {
    snd_seq_addr_t address{};
    std::string client_name;
    std::string port_name;
    bool kernel_client = false;  // a driver's, which takes events as they come
    alsa_port_role role = alsa_port_role::passed_over;
    std::string why_passed_over;

    // "client:port C:P", as --list shows it and --device TEXT looks into it.
    std::string name() const;
    // "client C:P", enough to tell which port a line on standard error is about.
    std::string short_name() const;
};

// Every port there is, in the sequencer's order (by client, then port), with its role.
std::vector<alsa_port> list_alsa_ports(snd_seq_t* seq);

// The address that text gives in the sequencer's own forms, "128:0" or "FLUID Synth:0" (a
// client's number, or the start of its name, then a port number); nullopt for text in no such
// form, or that names no client there is.
std::optional<snd_seq_addr_t> alsa_port_address(snd_seq_t* seq, const std::string& text);

// Whether text is in one of those forms, whatever the sequencer has: it is read as an address,
// never as a part of a name.
bool in_alsa_address_form(const std::string& text);
