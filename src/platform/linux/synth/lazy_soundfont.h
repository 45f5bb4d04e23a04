#pragma once

#include "platform/linux/synth/soundfont/soundfont_file.h"

#include <fluidsynth.h>

#include <memory>

struct fluidsynth_functions;

// A SoundFont played by FluidSynth that puts each preset together when it is first selected and
// reads each sample when it is first played: only what a note needs is read before it sounds.
// Every note plays exactly as with FluidSynth's own loader (with dynamic sample loading): the
// same voices, with the same generators and modulators, from the same sample words.
class lazy_soundfont {
public:
    // Adds the file to the synthesizer, which owns what this returns from then on and deletes it
    // with itself. Null when FluidSynth does not take it.
    static lazy_soundfont* add_to(const fluidsynth_functions& fluid, fluid_synth_t* synth,
                                  std::shared_ptr<const soundfont_file> file);

    int id() const { return id_; }

    // Reads what a note of that preset would play, so that when it comes it finds its samples in
    // memory. Safe while the synthesizer plays; takes no lock of the synthesizer's.
    void prepare(int bank, int program, int key, int velocity);
    // Reads every sample of that preset, for any key and velocity: for a keyboard, which may
    // play any of them at once. Safe while the synthesizer plays, as prepare is.
    void prepare_every_key(int bank, int program);

    struct state;
    ~lazy_soundfont();
    lazy_soundfont(const lazy_soundfont&) = delete;
    lazy_soundfont& operator=(const lazy_soundfont&) = delete;

private:
    explicit lazy_soundfont(std::unique_ptr<state> s);
    int id_ = FLUID_FAILED;
    std::unique_ptr<state> state_;
};
