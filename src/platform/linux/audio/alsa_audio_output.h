#pragma once

#include "platform/linux/audio/audio_output.h"

#include <memory>

// Plays through ALSA's default playback device, by FluidSynth's own driver. Null when it cannot
// be opened.
std::unique_ptr<audio_output> open_alsa_audio_output(audio_source source);
