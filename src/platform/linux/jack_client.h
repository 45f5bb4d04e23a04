#pragma once

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// While the program is stopped its client must not stay active: the server would wait on it in
// every cycle, and once its notifications to the client have filled the socket, it blocks, and
// with it every client that tries to open. Deactivating drops the ports' connections, so they
// are noted first and made again once active.
struct jack_connections {
    std::vector<std::pair<std::string, std::string>> ours_to_theirs;
};

// Deactivates the client, noting what its output ports are connected to.
inline jack_connections deactivate_keeping_connections(jack_client_t* client,
                                                       std::initializer_list<jack_port_t*> output_ports)
{
    jack_connections kept;
    for (jack_port_t* port : output_ports) {
        const char** connected = jack_port_get_connections(port);
        for (const char** other = connected; other != nullptr && *other != nullptr; ++other)
            kept.ours_to_theirs.emplace_back(jack_port_name(port), *other);
        jack_free(connected);
    }
    jack_deactivate(client);
    return kept;
}

// Activates the client again with the connections it had.
inline void activate_with_connections(jack_client_t* client, const jack_connections& kept)
{
    if (jack_activate(client) != 0)
        return;
    for (const auto& [ours, theirs] : kept.ours_to_theirs)
        jack_connect(client, ours.c_str(), theirs.c_str());
}
