// MIDI output on Linux: device 0 is the first port that a person would call an instrument,
// looked for on the ALSA sequencer first, then on a running JACK server.

#include "platform/midi_out.h"

#include "midi/short_message.h"
#include "platform/jack_midi_output.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

// One of the two is open.
struct midi_out_device {
    std::unique_ptr<RtMidiOut> alsa;
    // RtMidi's JACK output drops messages once a burst overflows its queue or one cycle's
    // port buffer (a few thousand keys piped in at once do it), so JACK is spoken to directly.
    std::unique_ptr<jack_midi_output> jack;
};

namespace {

constexpr const char* CLIENT_NAME = "tonestep";

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

// Once a callback is installed RtMidi neither prints nor throws; the results of MIDI calls
// are not acted on, so the callback only notes that something went wrong.
void note_rtmidi_error(RtMidiError::Type type, const std::string&, void* user_data)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        *static_cast<bool*>(user_data) = true;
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

std::unique_ptr<RtMidiOut> open_first_alsa_instrument(bool& failed)
{
    try {
        std::unique_ptr<RtMidiOut> out;
        {
            cerr_silenced quiet;
            out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, CLIENT_NAME);
        }
        out->setErrorCallback(note_rtmidi_error, &failed);
        const unsigned int count = out->getPortCount();
        for (unsigned int port = 0; port < count; ++port) {
            if (!is_instrument(out->getPortName(port)))
                continue;
            failed = false;
            out->openPort(port, "out");
            if (!failed && out->isPortOpen())
                return out;
            out->closePort();
        }
    } catch (const RtMidiError&) {
        // This machine has no ALSA sequencer.
    }
    return nullptr;
}

// Set for the lifetime of the process, since RtMidi holds a pointer to it.
bool midi_call_failed = false;

}  // namespace

midi_out_handle midi_out_open()
{
    // Looking for a device must never start a JACK server behind the user's back.
    setenv("JACK_NO_START_SERVER", "1", 1);
    snd_lib_error_set_handler(ignore_alsa_message);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);

    if (auto alsa = open_first_alsa_instrument(midi_call_failed))
        return new midi_out_device{std::move(alsa), nullptr};
    if (auto jack = jack_midi_output::open(CLIENT_NAME, is_instrument))
        return new midi_out_device{nullptr, std::move(jack)};
    std::fprintf(stderr,
                 "tonestep: no MIDI output device found; connect an instrument to the ALSA sequencer "
                 "or start a JACK server with a MIDI synthesizer, then run tonestep again\n");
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
    const short_message_bytes message = unpack_short_message(short_message);
    h->alsa->sendMessage(message.bytes.data(), message.size);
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
    // Both wait until the messages still queued for the device have gone out.
    if (h->alsa)
        h->alsa->closePort();
    delete h;
}
