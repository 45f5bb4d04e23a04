// MIDI output on Linux. find_devices below holds, in one place, every device tonestep can play
// to, in the order in which device 0 is looked for: the ALSA sequencer's ports that make sound
// of their own, then those that lead to an instrument, then a running JACK server's ports, then
// a General MIDI synthesizer of our own, so that a machine with none of them still sounds. Other
// programs' ALSA ports, such as a MIDI monitor's, come last and are never device 0. Each kind
// of device is a midi_out_device of its own.

#include "platform/midi_out.h"

#include "midi/short_message.h"
#include "platform/linux/midi_outputs/alsa_seq_output.h"
#include "platform/linux/midi_outputs/alsa_seq_ports.h"
#include "platform/linux/audio/audio_route.h"
#include "platform/linux/synth/builtin_synth.h"
#include "platform/linux/synth/installed_soundfonts.h"
#include "platform/linux/synth/soundfont_loading.h"
#include "platform/device_choice.h"
#include "platform/linux/midi_outputs/jack_midi_output.h"
#include "platform/linux/midi_out_device.h"
#include "platform/posix/suspend_listener.h"
#include "printable_text.h"
#include "standard_output.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* CLIENT_NAME = "tonestep";
constexpr const char* ALSA_SEQUENCER_DEVICE = "/dev/snd/seq";
// With no device, the built-in synthesizer is what sounds once a SoundFont is installed.
constexpr const char* NO_DEVICE_ADVICE = "connect a MIDI instrument, or install fluid-soundfont-gm";
constexpr const char* NO_AUDIO_ADVICE = "start PipeWire, PulseAudio or JACK";

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

// Our own JACK ports, and routing ports that pass messages on to no sound of their own.
bool is_jack_instrument(const std::string& port_name)
{
    const std::string client = port_name.substr(0, port_name.find(':'));
    return port_name.find("Midi Through") == std::string::npos && client != CLIENT_NAME;
}

enum class device_kind { alsa_port, jack_port, builtin_synth };

// A device that can be played to, as found, before it is opened.
struct candidate {
    device_kind kind;
    std::string name;  // what --device TEXT is looked for in
    // Device 0 is never a port that is no instrument, such as a MIDI monitor's; it can be chosen.
    bool can_be_default = true;
    std::optional<alsa_port> alsa;

    bool operator==(const candidate& other) const { return kind == other.kind && name == other.name; }
};

candidate jack_candidate(const std::string& port_name)
{
    return candidate{device_kind::jack_port, port_name, true, std::nullopt};
}

candidate builtin_synth_candidate()
{
    return candidate{device_kind::builtin_synth, "built-in synthesizer", true, std::nullopt};
}

// What looking for devices has opened, kept from the search to the opening of the device
// chosen, which takes over what it needs; the rest is let go of once a device is open.
struct device_search {
    alsa_seq_handle alsa;  // null: no ALSA sequencer
    bool alsa_asked = false;
    std::vector<alsa_port> alsa_ports;
    jack_client_handle jack;  // null: no JACK server runs
    bool jack_asked = false;
    // The built-in synthesizer's, tried in order until one loads.
    std::vector<std::filesystem::path> soundfonts;
    bool soundfont_chosen_by_user = false;
    // The SoundFont given with --soundfont, as its check read it, for the synthesizer to play
    // without reading it again.
    std::shared_ptr<const soundfont_file> checked_soundfont;
    // The SoundFont loading while the device opens, in case the built-in synthesizer is the one.
    std::unique_ptr<soundfont_loading> synth_loading;
    // Why the built-in synthesizer did not open, when it was tried.
    builtin_synth::open_failure synth_failure = builtin_synth::open_failure::none;
};

device_search search;
bool choice_made = false;
std::optional<candidate> chosen;  // none: device 0, the first device that opens

// Looking for a device must never start a JACK server behind the user's back, and the
// libraries' own messages are not for the user.
void quiet_libraries()
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    snd_lib_error_set_handler(ignore_alsa_message);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
}

// The sequencer's ports, as they were when first asked for.
const std::vector<alsa_port>& alsa_ports()
{
    if (!search.alsa_asked) {
        search.alsa_asked = true;
        // Without the kernel's sequencer device there is no ALSA sequencer to ask, and asking reads
        // all of alsa-lib's configuration first: tens of milliseconds before the prompt.
        if (access(ALSA_SEQUENCER_DEVICE, F_OK) == 0)
            search.alsa = open_alsa_sequencer(CLIENT_NAME);
        if (search.alsa)
            search.alsa_ports = list_alsa_ports(search.alsa.get());
    }
    return search.alsa_ports;
}

jack_client_handle& jack_client()
{
    if (!search.jack_asked) {
        search.jack_asked = true;
        search.jack = open_jack_client(CLIENT_NAME);
    }
    return search.jack;
}

candidate alsa_candidate(const alsa_port& port)
{
    return candidate{device_kind::alsa_port, port.name(), port.role != alsa_port_role::other, port};
}

// Every device tonestep can play to, in the order in which device 0 is looked for, each handed
// to visit until it returns true. The sources further down are not asked at all once one has
// answered: with an ALSA instrument there, no JACK client is made.
template <typename Visit>
void find_devices(Visit visit)
{
    // 1. The ALSA sequencer's ports that make sound of their own (synthesizers), then those that
    // lead to an instrument (a USB or hardware MIDI port), each in the sequencer's order.
    for (const alsa_port_role role : {alsa_port_role::synthesizer, alsa_port_role::hardware}) {
        for (const alsa_port& port : alsa_ports()) {
            if (port.role == role && visit(alsa_candidate(port)))
                return;
        }
    }
    // 2. A running JACK server's MIDI input ports that are instruments, in the server's order.
    if (jack_client_t* client = jack_client().get()) {
        std::vector<std::string> names;
        const char** inputs = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (const char** name = inputs; name != nullptr && *name != nullptr; ++name)
            names.emplace_back(*name);
        jack_free(inputs);
        for (const std::string& name : names) {
            if (is_jack_instrument(name) && visit(jack_candidate(name)))
                return;
        }
    }
    // 3. The built-in synthesizer, when it has a SoundFont to play.
    if (!search.soundfonts.empty() && visit(builtin_synth_candidate()))
        return;
    // 4. Other programs' ALSA ports, such as a MIDI monitor's: they can be chosen, but make no
    // sound of their own.
    for (const alsa_port& port : alsa_ports()) {
        if (port.role == alsa_port_role::other && visit(alsa_candidate(port)))
            return;
    }
}

// What kind of device it is, as --list shows it in brackets; --device TEXT is looked for in it too.
std::string kind_label(const candidate& device)
{
    switch (device.kind) {
    case device_kind::alsa_port:
        return "ALSA sequencer";
    case device_kind::jack_port:
        return "JACK";
    case device_kind::builtin_synth:
        break;
    }
    return "";
}

bool device_matches(const candidate& device, const std::string& text)
{
    return name_contains(device.name, text) || name_contains(kind_label(device), text);
}

// The built-in synthesizer's audio route, found the first time it is asked for.
audio_route synth_route()
{
    static const audio_route route = find_audio_route(jack_client() != nullptr);
    return route;
}

// Other programs name their ports as they like, control characters too: each name reaches the
// terminal only through printable.
std::string description(const candidate& device)
{
    if (device.kind != device_kind::builtin_synth)
        return printable(device.name) + " [" + kind_label(device) + "]";
    const audio_route route = synth_route();
    return device.name + " [SoundFont " + printable(search.soundfonts.front().string()) + ", " +
           (route == audio_route::none ? "no audio output" : "plays through " + audio_route_name(route)) + "]";
}

// Null when the device cannot be opened, which it does not say.
midi_out_device* open_device(const candidate& device)
{
    switch (device.kind) {
    case device_kind::alsa_port:
        return alsa_seq_output::open(search.alsa, *device.alsa).release();
    case device_kind::jack_port:
        return jack_midi_output::open(jack_client(), device.name).release();
    case device_kind::builtin_synth: {
        auto [synth, failure] = builtin_synth::open_with_audio(
            std::move(jack_client()), std::move(search.synth_loading), search.soundfont_chosen_by_user);
        search.synth_failure = failure;
        return synth.release();
    }
    }
    return nullptr;
}

// Whether the SoundFont the user gave can be read and loaded; one line says why not.
bool usable_soundfont(const std::string& file)
{
    std::FILE* readable = std::fopen(file.c_str(), "rb");
    if (readable == nullptr || std::filesystem::is_directory(file)) {
        const int error = readable == nullptr ? errno : EISDIR;
        if (readable != nullptr)
            std::fclose(readable);
        std::fprintf(stderr, "tonestep: cannot read the SoundFont %s: %s; give an SF2 or SF3 file that can be read\n",
                     printable(file).c_str(), std::strerror(error));
        return false;
    }
    std::fclose(readable);
    soundfont_check check = check_soundfont(file);
    if (!check.loads) {
        std::fprintf(stderr, "tonestep: %s is no SoundFont that can be loaded; give an SF2 or SF3 file\n",
                     printable(file).c_str());
        return false;
    }
    search.checked_soundfont = std::move(check.read);
    return true;
}

void let_go_of_the_search()
{
    search.alsa.reset();
    search.jack.reset();
    search.synth_loading.reset();
}

void let_go_of_server(void* device)
{
    static_cast<midi_out_device*>(device)->suspend();
}

void take_hold_of_server(void* device)
{
    static_cast<midi_out_device*>(device)->resume();
}

midi_out_handle opened(midi_out_device* h)
{
    set_suspend_listener({let_go_of_server, take_hold_of_server, h});
    return h;
}

}  // namespace

bool midi_out_choose(const midi_out_choice& choice)
{
    quiet_libraries();
    choice_made = true;
    search.soundfonts = installed_general_midi_soundfonts();
    if (!choice.soundfont.empty()) {
        if (!usable_soundfont(choice.soundfont))
            return false;
        search.soundfonts = {choice.soundfont};
        search.soundfont_chosen_by_user = true;
        chosen = builtin_synth_candidate();
    }
    if (choice.device.empty())
        return true;

    // A number from the list, the sequencer's own address of a port, or a part of a name.
    const std::optional<unsigned long> number = device_number(choice.device);
    std::optional<snd_seq_addr_t> address;
    if (!number && !alsa_ports().empty())
        address = alsa_port_address(search.alsa.get(), choice.device);
    const auto named = [&](const alsa_port& port) {
        return address ? port.address.client == address->client && port.address.port == address->port
                       : name_contains(port.name(), choice.device);
    };
    unsigned long index = 0;
    std::optional<candidate> found;
    find_devices([&](const candidate& device) {
        if (number)
            found = index == *number ? std::optional(device) : std::nullopt;
        else if (address ? device.alsa && named(*device.alsa) : device_matches(device, choice.device))
            found = device;
        ++index;
        return found.has_value();
    });
    if (!found) {
        const alsa_port* passed_over = nullptr;
        for (const alsa_port& port : alsa_ports()) {
            if (!number && port.role == alsa_port_role::passed_over && named(port) && passed_over == nullptr)
                passed_over = &port;
        }
        if (passed_over != nullptr)
            std::fprintf(stderr, "tonestep: %s is skipped: it %s; see 'tonestep --list'\n",
                         printable(passed_over->short_name()).c_str(), passed_over->why_passed_over.c_str());
        else if (number && index == 0)
            std::fprintf(stderr, "tonestep: there is no device %lu, nor any other; connect an instrument, or install "
                                 "fluid-soundfont-gm\n", *number);
        else if (number)
            std::fprintf(stderr,
                         "tonestep: there is no MIDI output device %lu; 'tonestep --list' shows the %lu there %s\n",
                         *number, index, index == 1 ? "is" : "are");
        else if (address)
            std::fprintf(stderr, "tonestep: there is no ALSA sequencer port %d:%d; 'tonestep --list' shows those "
                                 "there are\n", address->client, address->port);
        else
            std::fprintf(stderr, "tonestep: no MIDI output device matches '%s'; 'tonestep --list' shows those there "
                                 "are\n", printable(choice.device).c_str());
        let_go_of_the_search();
        return false;
    }
    if (chosen && *found != *chosen) {
        let_go_of_the_search();
        std::fprintf(stderr, "tonestep: --device and --soundfont name two devices; give one. "
                             "Try 'tonestep --help'.\n");
        return false;
    }
    chosen = found;
    return true;
}

int midi_out_list()
{
    quiet_libraries();
    if (!choice_made)
        search.soundfonts = installed_general_midi_soundfonts();
    int index = 0;
    // Device 0 is the first device that a run with no options would open and be heard through:
    // not the built-in synthesizer when it has no audio output, nor any device after it then.
    bool default_open = !chosen;
    find_devices([&](const candidate& device) {
        const bool heard = device.can_be_default &&
                           (device.kind != device_kind::builtin_synth || synth_route() != audio_route::none);
        const char* mark = "";
        if (chosen && device == *chosen) {
            mark = " (chosen)";
        } else if (default_open) {
            mark = heard ? " (default)" : "";
            default_open = false;
        }
        std::printf("%d: %s%s\n", index, description(device).c_str(), mark);
        ++index;
        return false;
    });
    let_go_of_the_search();
    if (!flush_listing())
        return 1;
    if (index == 0)
        std::fprintf(stderr, "tonestep: no MIDI output device found; %s\n", NO_DEVICE_ADVICE);
    return 0;
}

midi_out_handle midi_out_open()
{
    quiet_libraries();
    if (!choice_made)
        search.soundfonts = installed_general_midi_soundfonts();
    // The SoundFont loads while the device opens, in case the built-in synthesizer is the one.
    if (!chosen || chosen->kind == device_kind::builtin_synth)
        search.synth_loading = builtin_synth::start_loading(search.soundfonts, search.checked_soundfont);
    midi_out_device* opened_device = nullptr;
    if (chosen) {
        opened_device = open_device(*chosen);
    } else {
        find_devices([&](const candidate& device) {
            if (!device.can_be_default)
                return true;  // none of those after it can be either
            opened_device = open_device(device);
            return opened_device != nullptr;
        });
    }
    let_go_of_the_search();
    if (opened_device != nullptr)
        return opened(opened_device);

    if (chosen && chosen->kind != device_kind::builtin_synth)
        std::fprintf(stderr, "tonestep: the MIDI output device %s cannot be opened; check that it is still there\n",
                     printable(chosen->name).c_str());
    else if (jack_server_did_not_answer() && (!chosen || chosen->kind != device_kind::builtin_synth))
        std::fprintf(stderr, "tonestep: the JACK server does not answer; restart it (or continue it, if stopped)\n");
    else if (search.synth_failure == builtin_synth::open_failure::audio_server_not_answering)
        std::fprintf(stderr, "tonestep: the audio server (PulseAudio or PipeWire) does not answer; restart it\n");
    else if (chosen && search.synth_failure == builtin_synth::open_failure::no_audio_output)
        std::fprintf(stderr, "tonestep: the built-in synthesizer has no audio output; %s\n", NO_AUDIO_ADVICE);
    else if (search.soundfonts.empty())
        std::fprintf(stderr, "tonestep: no MIDI output device found; %s\n", NO_DEVICE_ADVICE);
    else
        std::fprintf(stderr, "tonestep: no MIDI device and no audio output; connect an instrument or %s\n",
                     NO_AUDIO_ADVICE);
    return nullptr;
}

void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message)
{
    if (h != nullptr)
        h->send(short_message);
}

void midi_out_reset(midi_out_handle h)
{
    for (const std::uint32_t word : silence_all_channels())
        midi_out_short_msg(h, word);
}

void midi_out_close(midi_out_handle h)
{
    set_suspend_listener({});
    // Each kind waits until what was sent has reached the device; the synthesizer also lets the
    // last release ring out.
    delete h;
}

std::optional<std::string> midi_out_program_name(midi_out_handle h, int channel, int bank_msb, int program)
{
    if (h == nullptr)
        return std::nullopt;
    return h->program_name(channel, bank_msb, program);
}
