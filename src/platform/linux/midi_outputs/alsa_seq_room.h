#pragma once

#include <optional>

// How many events the sequencer holds for a client that reads them itself (a program, not a
// driver in the kernel) at most, and how many more it would hold now. An event sent to such a
// client once there is no room is refused, and the sequencer marks the client as overrun: the
// next time it reads, it is told so and everything held for it is thrown away.
struct alsa_seq_input_pool {
    int size;
    int free;
};

// nullopt for a driver's client, which takes events as they are sent, and for one that cannot be
// asked about.
std::optional<alsa_seq_input_pool> alsa_seq_input_room(int sequencer_descriptor, int client);
