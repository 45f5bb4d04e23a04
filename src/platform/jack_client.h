#pragma once

#include <jack/jack.h>

#include <memory>

// One client on a running JACK server serves as the MIDI output or as the built-in
// synthesizer's audio output, whichever is needed: opening a client takes a noticeable part of
// the time before the prompt.
struct jack_client_closer {
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using jack_client_handle = std::unique_ptr<jack_client_t, jack_client_closer>;

// Null when no JACK server runs; none is ever started.
inline jack_client_handle open_jack_client(const char* name)
{
    return jack_client_handle(jack_client_open(name, JackNoStartServer, nullptr));
}
