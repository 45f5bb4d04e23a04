#pragma once

#include "platform/linux/jack_client.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A General MIDI synthesizer of our own, for machines with no MIDI port: FluidSynth playing a
// SoundFont from the system's packages through the audio output.
//
// It is ready at once: the SoundFont loads in the background while the audio output opens, and
// only what the notes played need is read from disk: the first program's, then the next
// program's while the current one sounds, so that a key press does not wait on the disk.
class builtin_synth {
public:
    // audio_server_not_answering: PulseAudio or PipeWire is there but does not answer; ALSA is
    // not tried then, since its default device would wait on that server.
    enum class open_failure { none, no_soundfont, no_audio_output, audio_server_not_answering };

    struct opened {
        std::unique_ptr<builtin_synth> synth;
        open_failure failure;
    };

    // Plays the first of soundfonts that loads through the first audio output that works: the
    // running JACK server that jack_client (when not null) is a client of, PulseAudio (or
    // PipeWire), ALSA. A SoundFont the user chose is named as such when it cannot be loaded.
    static opened open_with_audio(jack_client_handle jack_client, std::vector<std::filesystem::path> soundfonts,
                                  bool chosen_by_user);

    // Starts loading the first of soundfonts that loads, before the device is chosen, so that
    // it loads while the device opens; open_with_audio with the same soundfonts goes on from
    // there. stop_loading lets go of it when another device is chosen.
    static void start_loading(std::vector<std::filesystem::path> soundfonts);
    static void stop_loading();

    // Plays nowhere: audio comes only from render(), for tests and measurements. Loads the
    // SoundFont before it returns; null when it cannot be loaded.
    static std::unique_ptr<builtin_synth> open_offline(const std::filesystem::path& soundfont, double sample_rate);

    ~builtin_synth();
    builtin_synth(const builtin_synth&) = delete;
    builtin_synth& operator=(const builtin_synth&) = delete;

    void send(std::uint32_t short_message);

    // The name of the preset that a Program Change on channel (counted from 0) selects after
    // a Bank Select MSB of bank_msb (negative: none sent), or "(empty)" where the SoundFont
    // has none. Waits for the SoundFont to load.
    std::string preset_name(int channel, int bank_msb, int program);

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

// Whether the built-in synthesizer can play the file as a SoundFont (SF2 or SF3, or another
// format FluidSynth's loaders know). Checks its structure, not its samples, and keeps what it
// read for the synthesizer, which then reads the file no more.
bool soundfont_loads(const std::filesystem::path& file);
