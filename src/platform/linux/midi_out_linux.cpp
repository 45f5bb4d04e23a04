// MIDI output on Linux: the machine's ALSA sequencer, JACK server and SoundFonts asked for what
// they have, as the search for a device reaches them; device_list decides from that which device
// it is, and here it is opened. Each kind of device is a midi_out_device of its own.

#include "platform/midi_out.h"

#include "midi/short_message.h"
#include "platform/device_choice.h"
#include "platform/linux/audio/audio_route.h"
#include "platform/linux/device_list.h"
#include "platform/linux/keyboard_ports_beside_device.h"
#include "platform/linux/midi_inputs/alsa_keyboard_ports.h"
#include "platform/linux/midi_inputs/jack_keyboard_ports.h"
#include "platform/linux/midi_out_device.h"
#include "platform/linux/midi_outputs/alsa_seq_output.h"
#include "platform/linux/midi_outputs/alsa_seq_ports.h"
#include "platform/linux/midi_outputs/jack_midi_output.h"
#include "platform/linux/synth/builtin_synth.h"
#include "platform/linux/synth/installed_soundfonts.h"
#include "platform/linux/synth/soundfont_loading.h"
#include "platform/posix/suspend_listener.h"
#include "printable_text.h"
#include "standard_output.h"
#include "tell_user.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* ALSA_SEQUENCER_DEVICE = "/dev/snd/seq";
// With no device, the built-in synthesizer is what sounds once a SoundFont is installed.
constexpr const char* NO_DEVICE_ADVICE = "connect a MIDI instrument, or install fluid-soundfont-gm";
constexpr const char* NO_AUDIO_ADVICE = "start PipeWire, PulseAudio or JACK";

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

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
    // The SoundFont given with --soundfont, as its check opened and read it, for the synthesizer
    // to play without opening it again.
    soundfont_check checked_soundfont;
    // The SoundFont loading while the device opens, in case the built-in synthesizer is the one.
    std::unique_ptr<soundfont_loading> synth_loading;
    // Why the built-in synthesizer did not open, when it was tried.
    builtin_synth::open_failure synth_failure = builtin_synth::open_failure::none;
};

device_search search;
bool choice_made = false;
std::optional<device_candidate> chosen;  // none: device 0, the first device that opens
std::string lasting_device_text_of_chosen;  // see midi_out_lasting_device_text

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
            search.alsa = open_alsa_sequencer(OWN_CLIENT_NAME);
        if (search.alsa)
            search.alsa_ports = list_alsa_ports(search.alsa.get());
    }
    return search.alsa_ports;
}

jack_client_handle& jack_client()
{
    if (!search.jack_asked) {
        search.jack_asked = true;
        search.jack = open_jack_client(OWN_CLIENT_NAME);
    }
    return search.jack;
}

// A running JACK server's MIDI input ports, in the server's order.
std::vector<std::string> jack_midi_inputs()
{
    std::vector<std::string> names;
    if (jack_client_t* client = jack_client().get()) {
        const char** inputs = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (const char** name = inputs; name != nullptr && *name != nullptr; ++name)
            names.emplace_back(*name);
        jack_free(inputs);
    }
    return names;
}

// The built-in synthesizer's audio route, found the first time it is asked for.
audio_route synth_route()
{
    static const audio_route route = find_audio_route(jack_client() != nullptr);
    return route;
}

// What the machine has: the sequencer's ports now, since every search begins with them; JACK's
// ports and the synthesizer's route only once the search reaches them.
device_sources machine_devices()
{
    return device_sources{alsa_ports(), jack_midi_inputs,
                          search.soundfonts.empty() ? std::string() : search.soundfonts.front().string(),
                          [] { return audio_route_name(synth_route()); }};
}

// Null when the device cannot be opened, which it does not say.
midi_out_device* open_device(const device_candidate& device)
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

// Whether the SoundFont the user gave can be read and loaded; one line says why not. A named
// pipe, a device or a socket is refused at once, without waiting on it.
bool usable_soundfont(const std::string& file)
{
    soundfont_check check = check_soundfont(file);
    if (!check.file) {
        tell_user("cannot read the SoundFont %s: %s; give an SF2 or SF3 file that can be read", printable(file).c_str(),
                  check.problem.c_str());
        return false;
    }
    if (check.instrument_document) {
        tell_user("%s is an instrument document, not a SoundFont; give it with -i", printable(file).c_str());
        return false;
    }
    if (!check.loads) {
        tell_user("%s is no SoundFont that can be loaded; give an SF2 or SF3 file", printable(file).c_str());
        return false;
    }
    search.checked_soundfont = std::move(check);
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

    const device_sources sources = machine_devices();
    // The sequencer reads its own forms of a port's address, "20:0" or "FLUID Synth:0".
    const auto alsa_address_of = [&](const std::string& text) -> std::optional<snd_seq_addr_t> {
        if (device_number(text) || sources.alsa_ports.empty())
            return std::nullopt;
        return alsa_port_address(search.alsa.get(), text);
    };
    const bool soundfont_given = !choice.soundfont.empty();
    const bool alsa_address_without_sequencer =
        !search.alsa && !device_number(choice.device) && in_alsa_address_form(choice.device);
    const device_pick pick = pick_device(
        sources, {choice.device, alsa_address_of(choice.device), soundfont_given, alsa_address_without_sequencer});
    if (!pick.device) {
        tell_user("%s", pick.refusal.c_str());
        let_go_of_the_search();
        return false;
    }
    chosen = pick.device;
    if (device_number(choice.device))
        lasting_device_text_of_chosen = lasting_device_text(sources, *chosen, soundfont_given, alsa_address_of);
    return true;
}

std::string midi_out_lasting_device_text()
{
    return lasting_device_text_of_chosen;
}

int midi_out_list(const std::function<std::string(const std::string& device_name)>& note_for)
{
    quiet_libraries();
    if (!choice_made)
        search.soundfonts = installed_general_midi_soundfonts();
    const std::vector<std::string> listing = list_devices(machine_devices(), chosen, note_for);
    for (const std::string& line : listing)
        std::printf("%s\n", line.c_str());
    let_go_of_the_search();
    if (!flush_listing())
        return 1;
    if (listing.empty())
        tell_user("no MIDI output device found; %s", NO_DEVICE_ADVICE);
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
        find_default_device(machine_devices(), [&](const device_candidate& device) {
            opened_device = open_device(device);
            return opened_device != nullptr;
        });
    }
    let_go_of_the_search();
    if (opened_device != nullptr)
        return opened(opened_device);

    if (chosen && chosen->kind != device_kind::builtin_synth)
        tell_user("the MIDI output device %s cannot be opened; check that it is still there",
                  printable(chosen->name).c_str());
    else if (jack_server_did_not_answer() && (!chosen || chosen->kind != device_kind::builtin_synth))
        tell_user("the JACK server does not answer; restart it (or continue it, if stopped)");
    else if (search.synth_failure == builtin_synth::open_failure::audio_server_not_answering)
        tell_user("the audio server (PulseAudio or PipeWire) does not answer; restart it");
    else if (chosen && search.synth_failure == builtin_synth::open_failure::no_audio_output)
        tell_user("the built-in synthesizer has no audio output; %s", NO_AUDIO_ADVICE);
    else if (search.soundfonts.empty())
        tell_user("no MIDI output device found; %s", NO_DEVICE_ADVICE);
    else
        tell_user("no MIDI device and no audio output; connect an instrument or %s", NO_AUDIO_ADVICE);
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

std::optional<std::string> midi_out_program_name(midi_out_handle h, int channel, int bank_msb, int bank_lsb,
                                                 int program)
{
    if (h == nullptr)
        return std::nullopt;
    return h->program_name(channel, bank_msb, bank_lsb, program);
}

void midi_out_system_exclusive(midi_out_handle h, const std::vector<std::uint8_t>& message)
{
    if (h != nullptr)
        h->send_system_exclusive(message);
}

std::string midi_out_device_name(midi_out_handle h)
{
    return h == nullptr ? "" : h->name();
}

tone_list midi_out_tones(midi_out_handle h)
{
    return h == nullptr ? tone_list{} : h->tones();
}

std::vector<keyboard_port> keyboard_ports_beside_chosen_device()
{
    quiet_libraries();
    if (!choice_made)
        search.soundfonts = installed_general_midi_soundfonts();
    std::optional<device_candidate> device = chosen;
    if (!device) {
        find_default_device(machine_devices(), [&](const device_candidate& candidate) {
            device = candidate;
            return true;
        });
    }
    // With no device at all, a keyboard plugged in shows on the sequencer.
    const bool on_jack = device && (device->kind == device_kind::jack_port ||
                                    (device->kind == device_kind::builtin_synth && synth_route() == audio_route::jack));
    std::vector<keyboard_port> ports;
    if (on_jack) {
        if (jack_client_t* client = jack_client().get())
            ports = jack_keyboard_ports(client);
    } else {
        alsa_ports();
        if (search.alsa)
            ports = alsa_keyboard_ports(search.alsa.get());
    }
    let_go_of_the_search();
    return ports;
}
