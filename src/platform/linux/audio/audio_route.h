#pragma once

#include <string>

// Where the built-in synthesizer's sound would go, found as opening it would find it, but
// without making a sound: a running JACK server, a PulseAudio server (or PipeWire's PulseAudio
// service), ALSA's default playback device. --list shows it, and the built-in synthesizer is
// device 0 only where it would be heard.
enum class audio_route { none, jack, pipewire, pulseaudio, alsa };

// Asks a PulseAudio server for at most a second: one that has not answered by then is no route,
// and neither is ALSA then.
audio_route find_audio_route(bool jack_server_runs);

// "JACK", "PipeWire", "PulseAudio", "ALSA"; empty for none.
std::string audio_route_name(audio_route route);
