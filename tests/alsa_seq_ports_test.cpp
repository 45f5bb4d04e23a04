#include "platform/linux/midi_outputs/alsa_seq_ports.h"

#include <gtest/gtest.h>

#include <string>

// What tonestep makes of the ports that Linux machines have, from the capability and type bits
// they give: those seen on a real sequencer (Midi Through, virtual MIDI cables, FluidSynth,
// aseqdump, PipeWire's bridge), and those of USB and sound card drivers that the test machine
// cannot show.

namespace {

constexpr int OWN_CLIENT = 131;
constexpr unsigned int TAKES_CONNECTIONS = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

struct port_case {
    const char* what;
    alsa_port_facts port;
    alsa_port_role role;
    const char* why_passed_over = "";
};

void PrintTo(const port_case& port, std::ostream* out)
{
    *out << port.what;
}

class alsa_port_roles : public testing::TestWithParam<port_case> {};

TEST_P(alsa_port_roles, follow_what_the_port_is)
{
    const alsa_port_role_found found = alsa_port_role_of(GetParam().port, OWN_CLIENT);
    EXPECT_EQ(found.role, GetParam().role);
    EXPECT_NE(found.why_passed_over.find(GetParam().why_passed_over), std::string::npos) << found.why_passed_over;
}

using enum alsa_port_role;

INSTANTIATE_TEST_SUITE_P(
    ports_of_linux_machines, alsa_port_roles,
    testing::Values(
        port_case{"FluidSynth", {128, false, "FLUID Synth (117)", 0x42, 0x140006}, synthesizer},
        port_case{"a USB synthesizer that declares General MIDI and GS",
                  {24, true, "SC-8850", 0x7f, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_MIDI_GM |
                                                  SND_SEQ_PORT_TYPE_MIDI_GS | SND_SEQ_PORT_TYPE_HARDWARE |
                                                  SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_PORT},
                  synthesizer},
        port_case{"a sound card's FM synthesizer",
                  {20, true, "OPL3 FM synth", TAKES_CONNECTIONS,
                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTH},
                  synthesizer},
        port_case{"a USB MIDI interface",
                  {24, true, "UM-ONE", 0x7f,
                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT},
                  hardware},
        port_case{"a virtual MIDI cable", {16, true, "Virtual Raw MIDI 0-0", 0x7f, 0x0a0002}, hardware},
        port_case{"aseqdump, a MIDI monitor", {129, false, "aseqdump", 0x42, 0x100002}, other},
        port_case{"Midi Through", {14, true, "Midi Through", 0x63, 0x0a0002}, passed_over, "only passes messages on"},
        port_case{"PipeWire's bridge", {145, false, "PipeWire-RT-Event", 0x03, 0x000002}, passed_over,
                  "PipeWire's bridge"},
        port_case{"the System timer", {0, true, "System", 0x23, 0}, passed_over, "the sequencer's own"},
        port_case{"our own port", {OWN_CLIENT, false, "tonestep", 0x21, 0x100002}, passed_over, "tonestep's own"},
        port_case{"another tonestep's", {130, false, "tonestep", 0x21, 0x100002}, passed_over, "another tonestep"},
        port_case{"an input that takes no connections", {132, false, "recorder", SND_SEQ_PORT_CAP_WRITE, 0x140006},
                  passed_over, "takes no connections"}));

}  // namespace
