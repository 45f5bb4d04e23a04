#pragma once

#include "platform/jack_client.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// A General MIDI synthesizer of our own, for machines with no MIDI port: FluidSynth playing a
// SoundFont from the system's packages through the audio output.
//
// It is ready at once: the SoundFont loads in the background while the user reads the prompt,
// and only the samples of the programs in use are read from disk, the next program's while the
// current one sounds, so that a key press does not wait on the disk.
class builtin_synth {
public:
    enum class open_failure { none, no_soundfont, no_audio_output };

    struct opened {
        std::unique_ptr<builtin_synth> synth;
        open_failure failure;
    };

    // Plays through the first audio output that works: the running JACK server that jack_client
    // (when not null) is a client of, PulseAudio (or PipeWire), ALSA.
    static opened open_with_audio(jack_client_handle jack_client);

    // Plays nowhere: audio comes only from render(), for tests and measurements. Loads the
    // SoundFont before it returns; null when it cannot be loaded.
    static std::unique_ptr<builtin_synth> open_offline(const std::filesystem::path& soundfont, double sample_rate);

    ~builtin_synth();
    builtin_synth(const builtin_synth&) = delete;
    builtin_synth& operator=(const builtin_synth&) = delete;

    void send(std::uint32_t short_message);

    // While the program is stopped, a synthesizer playing through JACK lets go of the server
    // and is silent until resume(), its connections kept.
    void suspend();
    void resume();

    // The next left.size() frames of a synthesizer opened offline; right must be as long.
    void render(std::span<float> left, std::span<float> right);

    struct state;

private:
    explicit builtin_synth(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

// Those of the General MIDI SoundFonts of Debian's packages that are installed, in the order
// they are tried.
std::vector<std::filesystem::path> installed_general_midi_soundfonts();
