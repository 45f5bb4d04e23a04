#pragma once

// What every audio output plays: sound rendered on demand, a period at a time, in the output's
// own thread.
struct audio_source {
    void* data;
    // Fills both channels with the next frames. Runs in the audio thread: no locks, no allocation.
    void (*render)(void* data, int frames, float* left, float* right);
    // True once everything sent has rung out, so that an output may stop asking until more is sent.
    bool (*has_rung_out)(void* data);
};
