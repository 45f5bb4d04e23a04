// MIDI output on Linux: device 0 is the first port that a person would call an instrument,
// looked for on the ALSA sequencer first, then on a running JACK server. A machine with neither
// still sounds: then device 0 is a General MIDI synthesizer of our own.

#include "platform/midi_out.h"

#include "midi/short_message.h"
#include "platform/builtin_synth.h"
#include "platform/jack_midi_output.h"
#include "platform/suspend_listener.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

// One of the three is open.
struct midi_out_device {
    std::unique_ptr<RtMidiOut> alsa;
    // RtMidi's JACK output drops messages once a burst overflows its queue or one cycle's
    // port buffer (a few thousand keys piped in at once do it), so JACK is spoken to directly.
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

std::unique_ptr<RtMidiOut> open_first_alsa_instrument()
{
    try {
        std::unique_ptr<RtMidiOut> out;
        {
            cerr_silenced quiet;
            out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, CLIENT_NAME);
        }
        out->setErrorCallback(note_rtmidi_error, &rtmidi);
        const unsigned int count = out->getPortCount();
        for (unsigned int port = 0; port < count; ++port) {
            if (!is_instrument(out->getPortName(port)))
                continue;
            rtmidi.open_failed = false;
            out->openPort(port, "out");
            if (!rtmidi.open_failed && out->isPortOpen())
                return out;
            out->closePort();
        }
    } catch (const RtMidiError&) {
        // This machine has no ALSA sequencer.
    }
    return nullptr;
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

midi_out_handle midi_out_open()
{
    // Looking for a device must never start a JACK server behind the user's back.
    setenv("JACK_NO_START_SERVER", "1", 1);
    snd_lib_error_set_handler(ignore_alsa_message);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);

    if (auto alsa = open_first_alsa_instrument())
        return opened(new midi_out_device{std::move(alsa), nullptr, nullptr});
    jack_client_handle jack_client = open_jack_client(CLIENT_NAME);
    if (jack_client) {
        if (auto jack = jack_midi_output::open(jack_client, is_instrument))
            return opened(new midi_out_device{nullptr, std::move(jack), nullptr});
    }
    auto [synth, failure] = builtin_synth::open_with_audio(std::move(jack_client));
    if (synth)
        return opened(new midi_out_device{nullptr, nullptr, std::move(synth)});
    if (failure == builtin_synth::open_failure::no_soundfont)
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
