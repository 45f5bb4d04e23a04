#pragma once

#include "platform/linux/audio/audio_output.h"
#include "platform/linux/jack_client.h"

#include <memory>

// Plays through the running JACK server that client is a client of: two ports of the client,
// connected to the server's first two playback ports, at the server's rate. Null, and the client
// closed, when that cannot be done.
std::unique_ptr<audio_output> open_jack_audio_output(jack_client_handle client, audio_source source);
