#pragma once

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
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

// Notes in gone that the server has stopped (it was killed, or it dropped the client) and says
// so in one line. The server calls this once, from a thread of its own, as it would a signal
// handler.
inline void note_jack_server_gone(void* gone)
{
    static_cast<std::atomic<bool>*>(gone)->store(true);
    constexpr char message[] = "tonestep: the JACK server has stopped or dropped tonestep, so nothing more "
                               "can be heard; run tonestep again once the server runs\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
}
