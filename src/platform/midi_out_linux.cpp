// MIDI output on Linux. find_devices below holds, in one place, every device tonestep can play
// to, in the order in which device 0 is looked for: the ports that a person would call an
// instrument on the ALSA sequencer, then on a running JACK server, then a General MIDI
// synthesizer of our own, so that a machine with neither still sounds.

#include "platform/midi_out.h"

#include "midi/short_message.h"
#include "platform/builtin_synth.h"
#include "platform/device_choice.h"
#include "platform/jack_midi_output.h"
#include "platform/suspend_listener.h"
#include "standard_output.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// One of the three is open.
struct midi_out_device {
    std::unique_ptr<RtMidiOut> alsa;
    std::unique_ptr<jack_midi_output> jack;
    std::unique_ptr<builtin_synth> synth;
};

namespace {

constexpr const char* CLIENT_NAME = "tonestep";

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

// What RtMidi has reported. Set for the lifetime of the process, since RtMidi holds a pointer.
struct rtmidi_reports {
    bool open_failed = false;   // an error while a port was opened
    bool sending = false;       // a message is being sent
    bool send_failed = false;   // sending failed (the instrument has gone): RtMidi warns only
    bool send_failure_told = false;
};
rtmidi_reports rtmidi;

// Once a callback is installed RtMidi neither prints nor throws; the callback only notes what
// went wrong, for the one line that tells the user.
void note_rtmidi_error(RtMidiError::Type type, const std::string&, void* user_data)
{
    auto& reports = *static_cast<rtmidi_reports*>(user_data);
    if (reports.sending)
        reports.send_failed = true;
    else if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        reports.open_failed = true;
}

// RtMidi writes to std::cerr before it throws from a constructor, when no error callback can
// be installed yet; the user hears of a missing device from us, in one line.
class cerr_silenced {
public:
    cerr_silenced() : saved_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~cerr_silenced() { std::cerr.rdbuf(saved_); }
    cerr_silenced(const cerr_silenced&) = delete;
    cerr_silenced& operator=(const cerr_silenced&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

// Routing ports that pass messages on to no sound of their own, and our own ports, are no
// instruments. Names are "client:port" (JACK) or "client:port 14:0" (ALSA).
bool is_instrument(const std::string& port_name)
{
    const std::string client = port_name.substr(0, port_name.find(':'));
    return port_name.find("Midi Through") == std::string::npos && client != CLIENT_NAME;
}

enum class device_kind { alsa_port, jack_port, builtin_synth };

// A device that can be played to, as found, before it is opened.
struct candidate {
    device_kind kind;
    std::string name;  // what --device TEXT is looked for in
    unsigned int alsa_port = 0;

    bool operator==(const candidate&) const = default;
};

constexpr const char* BUILTIN_SYNTH_NAME = "built-in synthesizer";

// What looking for devices has opened, kept from the search to the opening of the device
// chosen, which takes over what it needs; the rest is let go of once a device is open.
struct device_search {
    std::unique_ptr<RtMidiOut> alsa;  // null: no ALSA sequencer
    jack_client_handle jack;          // null: no JACK server runs
    bool jack_asked = false;
    // The built-in synthesizer's, tried in order until one loads.
    std::vector<std::filesystem::path> soundfonts;
    bool soundfont_chosen_by_user = false;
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

std::unique_ptr<RtMidiOut> open_alsa_sequencer()
{
    try {
        std::unique_ptr<RtMidiOut> out;
        {
            cerr_silenced quiet;
            out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, CLIENT_NAME);
        }
        out->setErrorCallback(note_rtmidi_error, &rtmidi);
        return out;
    } catch (const RtMidiError&) {
        // This machine has no ALSA sequencer.
        return nullptr;
    }
}

jack_client_handle& jack_client()
{
    if (!search.jack_asked) {
        search.jack_asked = true;
        search.jack = open_jack_client(CLIENT_NAME);
    }
    return search.jack;
}

// Every device tonestep can play to, in the order in which device 0 is looked for, each handed
// to visit until it returns true. The sources further down are not asked at all once one has
// answered: with an ALSA instrument there, no JACK client is made.
template <typename Visit>
void find_devices(Visit visit)
{
    // 1. The ALSA sequencer's ports that are instruments, in the sequencer's order, each
    // named "client:port client-number:port-number".
    if (!search.alsa)
        search.alsa = open_alsa_sequencer();
    if (search.alsa) {
        const unsigned int count = search.alsa->getPortCount();
        for (unsigned int port = 0; port < count; ++port) {
            const std::string name = search.alsa->getPortName(port);
            if (is_instrument(name) && visit(candidate{device_kind::alsa_port, name, port}))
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
            if (is_instrument(name) && visit(candidate{device_kind::jack_port, name}))
                return;
        }
    }
    // 3. The built-in synthesizer, when it has a SoundFont to play.
    if (!search.soundfonts.empty())
        visit(candidate{device_kind::builtin_synth, BUILTIN_SYNTH_NAME});
}

std::string description(const candidate& device)
{
    switch (device.kind) {
    case device_kind::alsa_port:
        return device.name + " [ALSA sequencer]";
    case device_kind::jack_port:
        return device.name + " [JACK]";
    case device_kind::builtin_synth:
        return device.name + " [SoundFont " + search.soundfonts.front().string() + "]";
    }
    return device.name;
}

// Null when the device cannot be opened, which it does not say.
midi_out_device* open_device(const candidate& device)
{
    switch (device.kind) {
    case device_kind::alsa_port:
        if (!search.alsa)
            return nullptr;
        rtmidi.open_failed = false;
        search.alsa->openPort(device.alsa_port, "out");
        if (!rtmidi.open_failed && search.alsa->isPortOpen())
            return new midi_out_device{std::move(search.alsa), nullptr, nullptr};
        search.alsa->closePort();
        return nullptr;
    case device_kind::jack_port:
        // RtMidi's JACK output drops messages once a burst overflows its queue or one cycle's
        // port buffer (a few thousand keys piped in at once do it), so JACK is spoken to directly.
        if (auto jack = jack_midi_output::open(jack_client(), device.name))
            return new midi_out_device{nullptr, std::move(jack), nullptr};
        return nullptr;
    case device_kind::builtin_synth: {
        auto [synth, failure] = builtin_synth::open_with_audio(std::move(jack_client()), search.soundfonts,
                                                               search.soundfont_chosen_by_user);
        search.synth_failure = failure;
        if (synth)
            return new midi_out_device{nullptr, nullptr, std::move(synth)};
        return nullptr;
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
                     file.c_str(), std::strerror(error));
        return false;
    }
    std::fclose(readable);
    if (!soundfont_loads(file)) {
        std::fprintf(stderr, "tonestep: %s is no SoundFont that can be loaded; give an SF2 or SF3 file\n",
                     file.c_str());
        return false;
    }
    return true;
}

void let_go_of_the_search()
{
    search.alsa.reset();
    search.jack.reset();
}

void let_go_of_jack_server(void* device)
{
    auto& h = *static_cast<midi_out_device*>(device);
    if (h.jack)
        h.jack->suspend();
    if (h.synth)
        h.synth->suspend();
}

void take_hold_of_jack_server(void* device)
{
    auto& h = *static_cast<midi_out_device*>(device);
    if (h.jack)
        h.jack->resume();
    if (h.synth)
        h.synth->resume();
}

midi_out_handle opened(midi_out_device* h)
{
    set_suspend_listener({let_go_of_jack_server, take_hold_of_jack_server, h});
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
        chosen = candidate{device_kind::builtin_synth, BUILTIN_SYNTH_NAME};
    }
    if (choice.device.empty())
        return true;

    const std::optional<unsigned long> number = device_number(choice.device);
    unsigned long index = 0;
    std::optional<candidate> found;
    find_devices([&](const candidate& device) {
        if (number ? index == *number : name_contains(device.name, choice.device))
            found = device;
        ++index;
        return found.has_value();
    });
    if (!found) {
        let_go_of_the_search();
        if (number)
            std::fprintf(stderr,
                         "tonestep: there is no MIDI output device %lu; 'tonestep --list' shows the %lu there %s\n",
                         *number, index, index == 1 ? "is" : "are");
        else
            std::fprintf(stderr, "tonestep: no MIDI output device has '%s' in its name; 'tonestep --list' shows "
                                 "those there are\n", choice.device.c_str());
        return false;
    }
    if (chosen && *found != *chosen) {
        let_go_of_the_search();
        std::fprintf(stderr, "tonestep: --device names %s, but --soundfont makes the built-in synthesizer the "
                             "device; give only one of them. Try 'tonestep --help'.\n", found->name.c_str());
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
    find_devices([&](const candidate& device) {
        const char* mark = "";
        if (chosen ? device == *chosen : index == 0)
            mark = chosen ? " (chosen)" : " (default)";
        std::printf("%d: %s%s\n", index, description(device).c_str(), mark);
        ++index;
        return false;
    });
    let_go_of_the_search();
    if (!flush_listing())
        return 1;
    if (index == 0)
        std::fprintf(stderr, "tonestep: no MIDI output device found, and no General MIDI SoundFont for the built-in "
                             "synthesizer; install fluid-soundfont-gm (or timgm6mb-soundfont), or connect a MIDI "
                             "instrument\n");
    return 0;
}

midi_out_handle midi_out_open()
{
    quiet_libraries();
    if (!choice_made)
        search.soundfonts = installed_general_midi_soundfonts();
    midi_out_device* opened_device = nullptr;
    if (chosen) {
        opened_device = open_device(*chosen);
    } else {
        find_devices([&](const candidate& device) {
            opened_device = open_device(device);
            return opened_device != nullptr;
        });
    }
    let_go_of_the_search();
    if (opened_device != nullptr)
        return opened(opened_device);

    if (chosen && chosen->kind != device_kind::builtin_synth)
        std::fprintf(stderr, "tonestep: the MIDI output device %s cannot be opened, so nothing can be heard; "
                             "check that it is still there, then run tonestep again\n", chosen->name.c_str());
    else if (chosen && search.synth_failure == builtin_synth::open_failure::no_audio_output)
        std::fprintf(stderr, "tonestep: no audio output for the built-in synthesizer; start PipeWire or PulseAudio "
                             "(pipewire-pulse, pulseaudio) or a JACK server (jackd2), then run tonestep again\n");
    else if (search.soundfonts.empty())
        std::fprintf(stderr, "tonestep: no MIDI output device found, and no General MIDI SoundFont for the "
                             "built-in synthesizer; install fluid-soundfont-gm (or timgm6mb-soundfont), or "
                             "connect a MIDI instrument, then run tonestep again\n");
    else
        std::fprintf(stderr, "tonestep: no MIDI output device found, and no audio output for the built-in "
                             "synthesizer; start PipeWire or PulseAudio (pipewire-pulse, pulseaudio) or a JACK "
                             "server (jackd2), or connect a MIDI instrument, then run tonestep again\n");
    return nullptr;
}

void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message)
{
    if (h == nullptr)
        return;
    if (h->jack) {
        h->jack->send(short_message);
        return;
    }
    if (h->synth) {
        h->synth->send(short_message);
        return;
    }
    const short_message_bytes message = unpack_short_message(short_message);
    rtmidi.sending = true;
    h->alsa->sendMessage(message.bytes.data(), message.size);
    rtmidi.sending = false;
    if (rtmidi.send_failed && !rtmidi.send_failure_told) {
        std::fprintf(stderr, "tonestep: the MIDI instrument can no longer be reached (unplugged?), so nothing more "
                             "can be heard; connect it again, then run tonestep again\n");
        rtmidi.send_failure_told = true;
    }
}

void midi_out_reset(midi_out_handle h)
{
    for (const std::uint32_t word : silence_all_channels())
        midi_out_short_msg(h, word);
}

void midi_out_close(midi_out_handle h)
{
    if (h == nullptr)
        return;
    // Each waits until what was sent has reached the device; the synthesizer also lets the
    // last release ring out.
    set_suspend_listener({});
    if (h->alsa)
        h->alsa->closePort();
    delete h;
}

std::optional<std::string> midi_out_program_name(midi_out_handle h, int channel, int bank_msb, int program)
{
    if (h == nullptr || !h->synth)
        return std::nullopt;
    return h->synth->preset_name(channel, bank_msb, program);
}
