#pragma once

#include "platform/linux/audio/audio_source.h"

#include <jack/jack.h>

#include <cstdint>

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

    // What an output through JACK runs in its process thread at the start of each cycle, before
    // the cycle's sound is rendered: a keyboard's MIDI read there sounds in the same cycle. It
    // must neither block, lock nor allocate.
    struct cycle_start {
        void* data;
        void (*run)(void* data, std::uint32_t frames);
    };
    // The JACK client an output through JACK plays on; null for any other output.
    virtual jack_client_t* jack_client() const { return nullptr; }
    // From the next cycle on, starts each with *start (null: nothing); *start stays valid until
    // a later call has returned, which it does once no cycle runs the one before.
    virtual void set_cycle_start(const cycle_start* /*start*/) {}
};
