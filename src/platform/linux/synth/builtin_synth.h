#pragma once

#include "midi/short_message.h"
#include "platform/linux/audio/audio_output.h"
#include "platform/linux/jack_client.h"
#include "platform/linux/midi_inputs/alsa_keyboard_input.h"
#include "platform/linux/midi_inputs/jack_keyboard_input.h"
#include "platform/linux/midi_outputs/alsa_seq_ports.h"
#include "platform/linux/midi_out_device.h"
#include "platform/linux/synth/bank_select_style.h"
#include "platform/linux/synth/soundfont/soundfont_file.h"
#include "platform/linux/synth/soundfont_loading.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// A General MIDI synthesizer of our own, for machines with no MIDI port: FluidSynth playing a
// SoundFont from the system's packages through the audio output.
//
// It is ready at once: the SoundFont loads in the background while the audio output opens, and
// only what the notes played need is read from disk: the first program's, then the next
// program's while the current one sounds, so that a key press does not wait on the disk.
class builtin_synth final : public midi_out_device {
public:
    // audio_server_not_answering: PulseAudio or PipeWire is there but does not answer; ALSA is
    // not tried then, since its default device would wait on that server.
    enum class open_failure { none, no_soundfont, no_audio_output, audio_server_not_answering };

    struct opened {
        std::unique_ptr<builtin_synth> synth;
        open_failure failure;
    };

    // Starts loading the first of soundfonts that loads, before the device is chosen, so that
    // it loads while the device opens; null when there are none. checked, when its file is not
    // null, is one of them as check_soundfont opened it, which is not opened again.
    static std::unique_ptr<soundfont_loading> start_loading(std::vector<std::filesystem::path> soundfonts,
                                                            soundfont_check checked);

    // Plays what loading loads (null: there is no SoundFont) through the first audio output
    // that works: the running JACK server that jack_client (when not null) is a client of,
    // PulseAudio (or PipeWire), ALSA. A SoundFont the user chose is named as such when it cannot
    // be loaded.
    static opened open_with_audio(jack_client_handle jack_client, std::unique_ptr<soundfont_loading> loading,
                                  bool chosen_by_user);

    // The tones that tones() would give, in that style, once the first of soundfonts that loads
    // played, for --tones, which sounds nothing: read from the presets' headers by our reader,
    // without a synthesizer; only a file that FluidSynth's own loaders read is loaded by them.
    // checked as start_loading takes it. Empty when none loads.
    static tone_list tones_without_playing(const std::vector<std::filesystem::path>& soundfonts,
                                           const soundfont_check& checked, bank_select_style style);

    // Plays nowhere: audio comes only from render(), for tests and measurements. Loads the
    // SoundFont before it returns; null when it cannot be loaded.
    static std::unique_ptr<builtin_synth> open_offline(const std::filesystem::path& soundfont, double sample_rate);

    // Waits, within a limit, for the last release to ring out.
    ~builtin_synth() override;

    void send(std::uint32_t short_message) override;

    // The name of the preset that a Program Change on channel (counted from 0) selects after
    // a Bank Select MSB of bank_msb (negative: none sent), in the style the last mode message
    // set, or "(empty)" where the SoundFont has none. Waits for the SoundFont's presets' names.
    std::optional<std::string> program_name(int channel, int bank_msb, int bank_lsb, int program) override;

    // Passes the message to FluidSynth, which acts on the modes' messages: each resets the
    // synthesizer and sets how it reads Bank Select (see bank_select_style.h).
    void send_system_exclusive(const std::vector<std::uint8_t>& message) override;

    // Every preset of the SoundFont that Bank Select can reach in the style in force (see
    // soundfont_tones.h), from the presets' headers alone. Waits for them to be read; empty when
    // no SoundFont loads.
    tone_list tones() override;

    // While the program is stopped, a synthesizer playing through JACK lets go of the server
    // and is silent until resume(), its connections kept; what a keyboard holds is released.
    void suspend() override;
    void resume() override;

    // The next left.size() frames of a synthesizer opened offline; right must be as long.
    void render(std::span<float> left, std::span<float> right);

    // A keyboard plays it from beside its audio: through JACK, a JACK MIDI input port of its
    // client, read in the process thread at the start of each cycle, before the cycle is
    // rendered, so that a key sounds in the cycle after it was played, as in FluidSynth's own
    // player; otherwise an ALSA sequencer input of a client of its own. What it forwards reaches
    // FluidSynth in the order it came, between the stepper's messages (see
    // synth_keyboard_queue.h).
    bool start_thru(keyboard_thru& thru, const std::string& input, void (*program_asked)(int)) override;
    void stop_thru() override;

private:
    builtin_synth(std::unique_ptr<soundfont_loading> loading, std::unique_ptr<audio_output> output);

    // Gives FluidSynth one channel message; false for a word that is none. Under calls() only.
    bool give_to_fluid(std::uint32_t short_message);
    // Gives FluidSynth what the keyboard has queued, if no other thread gives it anything at this
    // moment; from the keyboard's thread, never waiting.
    void give_keyboard_if_free();
    // The JACK input's sink: each word it forwards, queued.
    static bool queue_from_keyboard(void* self, jack_nframes_t frame, std::uint32_t word);
    static void read_keyboard_cycle(void* self, std::uint32_t frames);
    bool start_jack_thru(const std::string& input);
    bool start_sequencer_thru(const std::string& input);
    // One message the sequencer's input forwards, from its thread, which may wait.
    void send_from_sequencer(std::uint32_t short_message);

    std::unique_ptr<soundfont_loading> loading_;
    std::unique_ptr<audio_output> output_;  // null: offline
    // Sending thread only.
    int next_program_ = -1;  // the one after the program last selected
    // Bank Select as last sent on each channel, negative where none was since the last reset.
    int bank_msb_[CHANNEL_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int bank_lsb_[CHANNEL_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // FluidSynth's until a mode message changes it.
    bank_select_style bank_style_ = bank_select_style::gs;

    // The keyboard played through, while it is (--thru).
    keyboard_thru* thru_ = nullptr;
    void (*program_asked_)(int) = nullptr;
    std::atomic<bool> thru_running_{false};
    jack_keyboard_input jack_keyboard_;  // on the audio output's client
    std::string keyboard_connected_by_us_;  // the port --thru connected, if it did
    std::vector<std::string> keyboard_kept_while_stopped_;  // its connections, while the program is stopped
    // Set by the watching thread when the keyboard's connection has gone, for the process thread.
    std::atomic<bool> keyboard_disconnected_{false};
    // Set by the process thread when a keyboard went while it held notes, for the line that says so.
    std::atomic<bool> keyboard_gone_while_held_{false};
    std::thread watching_keyboard_;
    // Reads the preset every channel plays before any Program Change, for a keyboard played
    // before the first tone is chosen.
    std::thread reading_first_preset_;
    // The sequencer's input, on a client of its own, where the audio does not go through JACK.
    alsa_seq_handle keyboard_seq_;
    std::unique_ptr<alsa_keyboard_input> sequencer_keyboard_;
    audio_output::cycle_start reading_keyboard_{this, &builtin_synth::read_keyboard_cycle};
};
