#pragma once

#include "platform/linux/audio/audio_source.h"

// What PulseAudio (or PipeWire) and ALSA are opened at, and what JACK servers most often run at.
constexpr double DESKTOP_SAMPLE_RATE = 48000;

// One way out for the built-in synthesizer's sound: it plays an audio_source from the moment it
// opens until it is deleted.
class audio_output {
public:
    audio_output() = default;
    virtual ~audio_output() = default;
    audio_output(const audio_output&) = delete;
    audio_output& operator=(const audio_output&) = delete;

    // The rate at which it asks for sound.
    virtual double sample_rate() const { return DESKTOP_SAMPLE_RATE; }

    // Once true, nothing more is played; one line has said so on standard error.
    virtual bool server_gone() const { return false; }

    // Something new is to be heard, for an output that stops asking while the source has rung out.
    virtual void wake(bool /*note_starts*/) {}

    // While the program is stopped: an output that must not hold on to its server meanwhile.
    virtual void suspend() {}
    virtual void resume() {}

    // It has asked for no sound for longer than any period: its server has stopped, and
    // closing does not wait on it.
    virtual void note_stalled() {}
};
