#include "platform/linux/device_list.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <string>
#include <vector>

// Which device tonestep plays to on the machines that users have: what --list shows, which
// devices a run with no options tries as device 0, and what --device picks or why it picks
// none. The ports are those of real machines (as tests/alsa_seq_ports_test.cpp gives them their
// roles); a count of the times JACK is asked shows that no JACK client is made where an ALSA
// instrument settles the question.

namespace {

using enum alsa_port_role;

alsa_port port_at(int client, int port, const char* client_name, const char* port_name, alsa_port_role role,
                  const char* why_passed_over = "")
{
    alsa_port found;
    found.address.client = static_cast<unsigned char>(client);
    found.address.port = static_cast<unsigned char>(port);
    found.client_name = client_name;
    found.port_name = port_name;
    found.role = role;
    found.why_passed_over = why_passed_over;
    return found;
}

const alsa_port MIDI_THROUGH = port_at(14, 0, "Midi Through", "Midi Through Port-0", passed_over,
                                       "only passes messages on");
const alsa_port VIRTUAL_CABLE = port_at(20, 0, "Virtual Raw MIDI 1-0", "VirMIDI 1-0", hardware);
const alsa_port USB_INTERFACE = port_at(24, 0, "UM-ONE", "UM-ONE MIDI 1", hardware);
const alsa_port MONITOR = port_at(128, 0, "aseqdump", "aseqdump", other);
const alsa_port FLUIDSYNTH = port_at(129, 0, "FLUID Synth (4242)", "Synth input port (4242:0)", synthesizer);

const std::string SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// a2j's bridge to the ALSA sequencer's Midi Through, and another tonestep's port: no instruments.
const std::string JACK_MIDI_THROUGH = "a2j:Midi Through [14] (playback): Midi Through Port-0";
const std::string JACK_OTHER_TONESTEP = "tonestep:midi_in";

struct machine {
    std::vector<alsa_port> alsa_ports;
    std::vector<std::string> jack_midi_inputs;
    std::string synth_soundfont;
    std::string synth_audio_route;  // empty: the built-in synthesizer would be heard nowhere
};

const machine NO_DEVICE{};
const machine MIDI_THROUGH_ONLY{{MIDI_THROUGH}, {}, "", ""};
const machine MONITOR_ONLY{{MIDI_THROUGH, MONITOR}, {}, "", ""};
const machine JACK_ONLY{{}, {"system:midi_playback_1"}, "", ""};
const machine MONITOR_AND_JACK{{MIDI_THROUGH, MONITOR}, {"system:midi_playback_1"}, "", ""};
const machine FLUIDSYNTH_ON_BOTH{{MIDI_THROUGH, FLUIDSYNTH}, {"fluidsynth:midi_00"}, "", ""};
// Every kind of device, each ALSA port listed by the sequencer before those of a kind that
// comes first.
const machine EVERYTHING{{MIDI_THROUGH, VIRTUAL_CABLE, USB_INTERFACE, MONITOR, FLUIDSYNTH},
                         {JACK_MIDI_THROUGH, "system:midi_playback_1", JACK_OTHER_TONESTEP},
                         SOUNDFONT,
                         "JACK"};

// The machine as the search sees it, counting the times that JACK is asked.
device_sources sources_of(const machine& m, int& jack_asked)
{
    return device_sources{m.alsa_ports,
                          [&m, &jack_asked] {
                              ++jack_asked;
                              return m.jack_midi_inputs;
                          },
                          m.synth_soundfont, [&m] { return m.synth_audio_route; }};
}

const std::string FLUIDSYNTH_LINE = "FLUID Synth (4242):Synth input port (4242:0) 129:0 [ALSA sequencer]";
const std::string CABLE_LINE = "Virtual Raw MIDI 1-0:VirMIDI 1-0 20:0 [ALSA sequencer]";
const std::string USB_LINE = "UM-ONE:UM-ONE MIDI 1 24:0 [ALSA sequencer]";
const std::string MONITOR_LINE = "aseqdump:aseqdump 128:0 [ALSA sequencer]";
const std::string SYNTH_LINE = "built-in synthesizer [SoundFont " + SOUNDFONT + ", plays through JACK]";
const std::string SILENT_SYNTH_LINE = "built-in synthesizer [SoundFont " + SOUNDFONT + ", no audio output]";

struct machine_case {
    const char* what;
    machine setup;
    bool soundfont_given;
    std::vector<std::string> listing;
    // What a run with no options tries as device 0, in order, when none of them opens.
    std::vector<std::string> tried_as_device_0;
};

void PrintTo(const machine_case& row, std::ostream* out)
{
    *out << row.what;
}

class machines : public testing::TestWithParam<machine_case> {};

TEST_P(machines, list_their_devices_in_the_order_device_0_is_looked_for)
{
    int jack_asked = 0;
    const device_sources sources = sources_of(GetParam().setup, jack_asked);
    const std::optional<device_candidate> chosen =
        GetParam().soundfont_given ? std::optional(builtin_synth_candidate()) : std::nullopt;
    EXPECT_EQ(list_devices(sources, chosen), GetParam().listing);
}

TEST_P(machines, try_as_device_0_only_instruments_and_a_synthesizer)
{
    int jack_asked = 0;
    const device_sources sources = sources_of(GetParam().setup, jack_asked);
    std::vector<std::string> tried;
    EXPECT_FALSE(find_default_device(sources, [&](const device_candidate& device) {
        tried.push_back(device.name);
        return false;
    }));
    EXPECT_EQ(tried, GetParam().tried_as_device_0);
}

// The note --list adds for an instrument is asked for with each device's own name, and the
// built-in synthesizer, which is no instrument a document describes, is not asked about.
TEST(listing, adds_the_note_for_each_devices_name_at_the_end_of_its_line)
{
    int jack_asked = 0;
    const machine with_a_jv_1080 = {{USB_INTERFACE}, {"system:JV-1080 MIDI 1"}, SOUNDFONT, "JACK"};
    const device_sources sources = sources_of(with_a_jv_1080, jack_asked);
    std::vector<std::string> asked;
    const auto note_for = [&](const std::string& name) {
        asked.push_back(name);
        return name.find("JV-1080") != std::string::npos ? std::string("instrument: Roland JV-1080") : std::string();
    };
    const std::vector<std::string> listing = list_devices(sources, std::nullopt, note_for);
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0], "0: UM-ONE:UM-ONE MIDI 1 24:0 [ALSA sequencer] (default)");
    EXPECT_EQ(listing[1], "1: system:JV-1080 MIDI 1 [JACK] instrument: Roland JV-1080");
    EXPECT_EQ(asked, (std::vector<std::string>{"UM-ONE:UM-ONE MIDI 1 24:0", "system:JV-1080 MIDI 1"}));
}

INSTANTIATE_TEST_SUITE_P(
    of_users, machines,
    testing::Values(
        machine_case{"no device", NO_DEVICE, false, {}, {}},
        machine_case{"Midi Through only", MIDI_THROUGH_ONLY, false, {}, {}},
        machine_case{"a cable and a synthesizer: the synthesizer first",
                     {{MIDI_THROUGH, VIRTUAL_CABLE, FLUIDSYNTH}, {}, "", ""},
                     false,
                     {"0: " + FLUIDSYNTH_LINE + " (default)", "1: " + CABLE_LINE},
                     {FLUIDSYNTH.name(), VIRTUAL_CABLE.name()}},
        machine_case{"a MIDI monitor only: no device 0", MONITOR_ONLY, false, {"0: " + MONITOR_LINE}, {}},
        machine_case{"a MIDI monitor and a SoundFont: the built-in synthesizer first",
                     {{MONITOR}, {}, SOUNDFONT, "PulseAudio"},
                     false,
                     {"0: built-in synthesizer [SoundFont " + SOUNDFONT + ", plays through PulseAudio] (default)",
                      "1: " + MONITOR_LINE},
                     {"built-in synthesizer"}},
        machine_case{"JACK only: its instruments, in the server's order",
                     {{}, {"system:midi_playback_1", JACK_MIDI_THROUGH, JACK_OTHER_TONESTEP, "fluidsynth:midi_00"}, "",
                      ""},
                     false,
                     {"0: system:midi_playback_1 [JACK] (default)", "1: fluidsynth:midi_00 [JACK]"},
                     {"system:midi_playback_1", "fluidsynth:midi_00"}},
        machine_case{"the built-in synthesizer with no audio route: no device 0, nor any after it",
                     {{MONITOR}, {}, SOUNDFONT, ""},
                     false,
                     {"0: " + SILENT_SYNTH_LINE, "1: " + MONITOR_LINE},
                     {"built-in synthesizer"}},
        machine_case{"every kind: synthesizers, hardware, JACK, the built-in synthesizer, then the rest",
                     EVERYTHING,
                     false,
                     {"0: " + FLUIDSYNTH_LINE + " (default)", "1: " + CABLE_LINE, "2: " + USB_LINE,
                      "3: system:midi_playback_1 [JACK]", "4: " + SYNTH_LINE, "5: " + MONITOR_LINE},
                     {FLUIDSYNTH.name(), VIRTUAL_CABLE.name(), USB_INTERFACE.name(), "system:midi_playback_1",
                      "built-in synthesizer"}},
        machine_case{"--soundfont: the built-in synthesizer chosen, and no device the default",
                     EVERYTHING,
                     true,
                     {"0: " + FLUIDSYNTH_LINE, "1: " + CABLE_LINE, "2: " + USB_LINE, "3: system:midi_playback_1 [JACK]",
                      "4: " + SYNTH_LINE + " (chosen)", "5: " + MONITOR_LINE},
                     {FLUIDSYNTH.name(), VIRTUAL_CABLE.name(), USB_INTERFACE.name(), "system:midi_playback_1",
                      "built-in synthesizer"}},
        machine_case{"names with control characters reach the terminal without them",
                     {{}, {"evil:\x1b]0;owned\x07"}, "/tmp/\x1b[2J.sf2", "JACK"},
                     false,
                     {"0: evil:?]0;owned? [JACK] (default)",
                      "1: built-in synthesizer [SoundFont /tmp/?[2J.sf2, plays through JACK]"},
                     {"evil:\x1b]0;owned\x07", "built-in synthesizer"}}));

TEST(device_0, found_among_alsa_instruments_asks_nothing_of_jack)
{
    int jack_asked = 0;
    const device_sources sources = sources_of(EVERYTHING, jack_asked);
    std::vector<std::string> tried;
    EXPECT_TRUE(find_default_device(sources, [&](const device_candidate& device) {
        tried.push_back(device.name);
        return device.kind == device_kind::alsa_port;
    }));
    EXPECT_EQ(tried, std::vector{FLUIDSYNTH.name()});
    EXPECT_EQ(jack_asked, 0);
}

struct pick_case {
    const char* what;
    machine setup;
    device_request request;
    // The device picked, as --list then shows it, or the line that says why none is.
    std::string told;
    bool jack_asked;
};

void PrintTo(const pick_case& row, std::ostream* out)
{
    *out << row.what;
}

class device_option : public testing::TestWithParam<pick_case> {};

TEST_P(device_option, picks_the_first_device_it_names_or_says_why_none)
{
    int jack_asked = 0;
    const device_sources sources = sources_of(GetParam().setup, jack_asked);
    const device_pick pick = pick_device(sources, GetParam().request);
    EXPECT_EQ(jack_asked > 0, GetParam().jack_asked);
    if (pick.device) {
        EXPECT_EQ(pick.refusal, "");
        std::string chosen_line;
        for (const std::string& line : list_devices(sources, pick.device)) {
            if (line.ends_with(" (chosen)"))
                chosen_line = line;
        }
        EXPECT_EQ(chosen_line, GetParam().told);
    } else {
        EXPECT_EQ(pick.refusal, GetParam().told);
    }
}

device_request device_text(const char* text)
{
    return device_request{text, std::nullopt, false};
}

device_request alsa_address(const char* text, int client, int port)
{
    return device_request{text, snd_seq_addr_t{static_cast<unsigned char>(client), static_cast<unsigned char>(port)},
                          false};
}

device_request address_without_sequencer(const char* text)
{
    device_request request{text, std::nullopt, false};
    request.alsa_address_without_sequencer = true;
    return request;
}

device_request with_soundfont(const char* text)
{
    return device_request{text, std::nullopt, true};
}

INSTANTIATE_TEST_SUITE_P(
    on_machines_of_users, device_option,
    testing::Values(
        pick_case{"by number: device 0", EVERYTHING, device_text("0"), "0: " + FLUIDSYNTH_LINE + " (chosen)", false},
        pick_case{"by number: the last ALSA instrument", EVERYTHING, device_text("2"), "2: " + USB_LINE + " (chosen)",
                  false},
        pick_case{"by number: a JACK port", EVERYTHING, device_text("3"), "3: system:midi_playback_1 [JACK] (chosen)",
                  true},
        pick_case{"by number: a MIDI monitor can be chosen", EVERYTHING, device_text("5"),
                  "5: " + MONITOR_LINE + " (chosen)", true},
        pick_case{"by number past the end of several", EVERYTHING, device_text("6"),
                  "there is no MIDI output device 6; 'tonestep --list' shows the 6 there are", true},
        pick_case{"by number past the end of one", MONITOR_ONLY, device_text("1"),
                  "there is no MIDI output device 1; 'tonestep --list' shows the 1 there is", true},
        pick_case{"by number with no device", NO_DEVICE, device_text("0"),
                  "there is no device 0, nor any other; connect an instrument, or install fluid-soundfont-gm", true},
        pick_case{"by number with Midi Through only, which is no port's address", MIDI_THROUGH_ONLY, device_text("14"),
                  "there is no device 14, nor any other; connect an instrument, or install fluid-soundfont-gm", true},
        pick_case{"by address", EVERYTHING, alsa_address("20:0", 20, 0), "1: " + CABLE_LINE + " (chosen)", false},
        pick_case{"by address of a client's name", EVERYTHING, alsa_address("FLUID Synth:0", 129, 0),
                  "0: " + FLUIDSYNTH_LINE + " (chosen)", false},
        pick_case{"by address of a MIDI monitor", EVERYTHING, alsa_address("128:0", 128, 0),
                  "5: " + MONITOR_LINE + " (chosen)", true},
        pick_case{"by address of no port", EVERYTHING, alsa_address("20:5", 20, 5),
                  "there is no ALSA sequencer port 20:5; 'tonestep --list' shows those there are", true},
        pick_case{"by address with no ALSA sequencer", JACK_ONLY, address_without_sequencer("128:0"),
                  "no ALSA sequencer, so no port '128:0' (sudo modprobe snd-seq loads it); see 'tonestep --list'",
                  true},
        pick_case{"by address of a client's name with no ALSA sequencer", NO_DEVICE,
                  address_without_sequencer("FLUID Synth:0"),
                  "no ALSA sequencer, so no port 'FLUID Synth:0' (sudo modprobe snd-seq loads it); see 'tonestep "
                  "--list'",
                  true},
        pick_case{"by address of a port passed over", EVERYTHING, alsa_address("14:0", 14, 0),
                  "Midi Through 14:0 is skipped: it only passes messages on; see 'tonestep --list'", true},
        pick_case{"by a part of the name of a port passed over", EVERYTHING, device_text("through"),
                  "Midi Through 14:0 is skipped: it only passes messages on; see 'tonestep --list'", true},
        pick_case{"by a part of a name, in any case", EVERYTHING, device_text("um-ONE"), "2: " + USB_LINE + " (chosen)",
                  false},
        pick_case{"by a part of a name on ALSA and JACK: ALSA's first", FLUIDSYNTH_ON_BOTH, device_text("fluid"),
                  "0: " + FLUIDSYNTH_LINE + " (chosen)", false},
        pick_case{"by the kind JACK: its first port", EVERYTHING, device_text("jack"),
                  "3: system:midi_playback_1 [JACK] (chosen)", true},
        pick_case{"by the kind ALSA: its first instrument", EVERYTHING, device_text("ALSA"),
                  "0: " + FLUIDSYNTH_LINE + " (chosen)", false},
        pick_case{"by the kind ALSA where it has only a MIDI monitor: after JACK's ports", MONITOR_AND_JACK,
                  device_text("alsa"), "1: " + MONITOR_LINE + " (chosen)", true},
        pick_case{"the built-in synthesizer by name", EVERYTHING, device_text("built-in"),
                  "4: " + SYNTH_LINE + " (chosen)", true},
        pick_case{"a name that no device has", EVERYTHING, device_text("nonesuch"),
                  "no MIDI output device matches 'nonesuch'; 'tonestep --list' shows those there are", true},
        pick_case{"a name with control characters", NO_DEVICE, device_text("\x1b[2J"),
                  "no MIDI output device matches '?[2J'; 'tonestep --list' shows those there are", true},
        pick_case{"--soundfont with another device", EVERYTHING, with_soundfont("0"),
                  "--device and --soundfont name two devices; give one. Try 'tonestep --help'.", false},
        pick_case{"--soundfont with the built-in synthesizer by name", EVERYTHING, with_soundfont("built-in"),
                  "4: " + SYNTH_LINE + " (chosen)", true},
        pick_case{"--soundfont with the built-in synthesizer by number", EVERYTHING, with_soundfont("4"),
                  "4: " + SYNTH_LINE + " (chosen)", true},
        pick_case{"--soundfont with a device that is not there", EVERYTHING, with_soundfont("nonesuch"),
                  "no MIDI output device matches 'nonesuch'; 'tonestep --list' shows those there are", true}));

// A second interface of the same make, its ports named as the first's: only its address tells it.
const alsa_port SECOND_USB_INTERFACE = port_at(28, 0, "UM-ONE", "UM-ONE MIDI 1", hardware);
// A bridge to JACK whose port name holds a JACK port's whole name, and comes first in the list.
const alsa_port BRIDGE = port_at(130, 0, "bridge", "out to synth:in", hardware);
const alsa_port CONTROL_NAME = port_at(131, 0, "evil\x1b[2J", "port", hardware);
const machine TWINS_AND_A_BRIDGE{{USB_INTERFACE, SECOND_USB_INTERFACE, BRIDGE, CONTROL_NAME},
                                 {"synth:in", "system:midi_playback_1", "evil\x1b[2J:in"},
                                 SOUNDFONT,
                                 "JACK"};

// The sequencer's numeric form of an address, "20:0", as alsa_port_address reads it.
std::optional<snd_seq_addr_t> numeric_address(const std::string& text)
{
    int client = 0;
    int port = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d:%d%c", &client, &port, &end) != 2)
        return std::nullopt;
    return snd_seq_addr_t{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
}

struct lasting_case {
    const char* what;
    machine setup;
    const char* number;  // the --device number that picked the device
    std::string lasting;  // what picks it however the list changes; empty: nothing but its number
};

void PrintTo(const lasting_case& row, std::ostream* out)
{
    *out << row.what;
}

class device_by_number : public testing::TestWithParam<lasting_case> {};

TEST_P(device_by_number, is_named_by_what_picks_it_again_whatever_comes_before_it)
{
    int jack_asked = 0;
    const device_sources sources = sources_of(GetParam().setup, jack_asked);
    const device_pick pick = pick_device(sources, device_text(GetParam().number));
    ASSERT_TRUE(pick.device) << pick.refusal;
    const std::string lasting = lasting_device_text(sources, *pick.device, false, numeric_address);
    EXPECT_EQ(lasting, GetParam().lasting);
    if (!lasting.empty()) {
        const device_pick again = pick_device(sources, {lasting, numeric_address(lasting), false});
        ASSERT_TRUE(again.device) << again.refusal;
        EXPECT_EQ(again.device->name, pick.device->name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    on_machines_of_users, device_by_number,
    testing::Values(
        // An ALSA port by its client's and its own name, which stay when the sequencer numbers
        // the client anew.
        lasting_case{"an ALSA synthesizer", EVERYTHING, "0", "FLUID Synth (4242):Synth input port (4242:0)"},
        lasting_case{"an ALSA interface", EVERYTHING, "2", "UM-ONE:UM-ONE MIDI 1"},
        lasting_case{"a MIDI monitor", EVERYTHING, "5", "aseqdump:aseqdump"},
        lasting_case{"the first of two interfaces alike", TWINS_AND_A_BRIDGE, "0", "UM-ONE:UM-ONE MIDI 1"},
        lasting_case{"the second of two interfaces alike: its address", TWINS_AND_A_BRIDGE, "1", "28:0"},
        lasting_case{"an ALSA port whose name would print otherwise: its address", TWINS_AND_A_BRIDGE, "3", "131:0"},
        lasting_case{"a JACK port by its whole name", EVERYTHING, "3", "system:midi_playback_1"},
        lasting_case{"a JACK port whose name an ALSA port before it holds", TWINS_AND_A_BRIDGE, "4", ""},
        lasting_case{"a JACK port whose name would print otherwise", TWINS_AND_A_BRIDGE, "6", ""},
        lasting_case{"the built-in synthesizer", EVERYTHING, "4", "built-in synthesizer"}));

}  // namespace
