#pragma once

#include "platform/linux/synth/soundfont/soundfont_file.h"
#include "platform/linux/synth/synth_keyboard_queue.h"
#include "platform/linux/synth/synth_renderer.h"

#include <fluidsynth.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct fluidsynth_functions;
class lazy_soundfont;
class regular_file;

// Where FluidSynth keeps a SoundFont's presets: the melodic ones of bank 0, and the drum kits.
constexpr int MELODIC_BANK = 0;
constexpr int PERCUSSION_BANK = 128;

// A SoundFont the user named, checked before the device is chosen, and played as it was checked:
// the file opened for the check is the one the synthesizer reads, whatever takes its name later.
struct soundfont_check {
    // The file as opened; null when it cannot be opened or is no regular file (a folder, a named
    // pipe, a device), which problem says.
    std::shared_ptr<const regular_file> file;
    std::string problem;
    // Whether the built-in synthesizer can play it as a SoundFont (SF2 or SF3, or another format
    // FluidSynth's loaders know): its structure, not its samples.
    bool loads = false;
    // Whether it is an instrument document (MIDNAM or Cakewalk) given in a SoundFont's place.
    bool instrument_document = false;
    // What our reader read of it, for the synthesizer to play without reading the file again;
    // null when FluidSynth's loaders read it.
    std::shared_ptr<const soundfont_file> read;
};
soundfont_check check_soundfont(const std::filesystem::path& file);

// The built-in synthesizer's FluidSynth synthesizer, made and given its SoundFont in a thread of
// its own, so that it loads while the audio output opens; then the same thread reads ahead what
// the next note will need: the samples of the program after the one playing, so that selecting
// it reads nothing from disk.
class soundfont_loading {
public:
    // Loads the first of soundfonts that loads. checked, when its file is not null, is one of
    // them as check_soundfont opened it. sample_rate is the audio output's, when known (0: not
    // yet). Every file is opened as regular_file opens it: none can hold the loading up.
    static std::unique_ptr<soundfont_loading> start(std::vector<std::filesystem::path> soundfonts,
                                                    soundfont_check checked, double sample_rate = 0);

    ~soundfont_loading();
    soundfont_loading(const soundfont_loading&) = delete;
    soundfont_loading& operator=(const soundfont_loading&) = delete;

    // The synthesizer is made at this rate, the audio output's.
    void set_sample_rate(double sample_rate);

    // Whether it loads is known only after the prompt, when no one waits for the answer: from
    // now on a SoundFont that does not load is told in one line, as one the user chose or not.
    void tell_when_none_loads(bool chosen_by_user);

    enum class stage { in_progress, named, done, failed };  // named: the presets' names are known

    // Waits until the presets' names are known (or none will be). file is the SoundFont as our
    // reader read it; null when FluidSynth's loaders read it, or none loaded.
    struct names {
        stage reached;
        std::shared_ptr<const soundfont_file> file;
    };
    names wait_until_named();

    // Waits until the synthesizer plays; false when it never will.
    bool wait_until_playing();

    // The next note will be this, in a program not selected yet: what it needs is read meanwhile.
    void read_ahead(int bank, int program, int key, int velocity);

    // A keyboard plays this program next: every sample it has is read now, before it returns,
    // so that the keyboard's notes read nothing in the audio thread.
    void prepare_every_key(int bank, int program);

    // The one way into FluidSynth once it plays (see synth_keyboard_queue.h).
    synth_keyboard_queue& calls() { return calls_; }

    // Valid once wait_until_playing has returned true.
    const fluidsynth_functions& fluid() const { return *fluid_; }
    fluid_synth_t* synth() const { return synth_; }
    int soundfont_id() const { return soundfont_id_; }

    synth_renderer& renderer() { return renderer_; }

private:
    soundfont_loading() = default;
    void set_stage(stage reached);
    std::shared_ptr<const soundfont_file> open_soundfont(const std::filesystem::path& path,
                                                         soundfont_file::open_result& why,
                                                         std::shared_ptr<const regular_file>& file) const;
    bool add_first_soundfont(const std::vector<std::shared_ptr<const soundfont_file>>& opened,
                             const std::vector<soundfont_file::open_result>& why,
                             std::vector<std::shared_ptr<const regular_file>>& files);
    void make_synth(double sample_rate);
    void say_none_loads() const;
    void load_and_read_ahead();
    void read_ahead_for_lazy_soundfont();
    void pin_ahead_for_fluidsynth_loader();

    synth_renderer renderer_;
    synth_keyboard_queue calls_;
    std::vector<std::filesystem::path> soundfonts_;  // tried in order until one loads
    soundfont_check checked_;
    const fluidsynth_functions* fluid_ = nullptr;  // set by the loading thread before the synthesizer plays
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;  // made by the loading thread
    int soundfont_id_ = FLUID_FAILED;
    // The file FluidSynth's loaders opened by its name_for_libraries, held while the synthesizer
    // lives: FluidSynth opens it again to read samples, and the name must stay this file's.
    std::shared_ptr<const regular_file> fluidsynth_file_;
    lazy_soundfont* lazy_ = nullptr;  // when our own reader reads the SoundFont; owned by synth_

    // Shared with the loading thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    stage stage_ = stage::in_progress;
    // Under the mutex, for the presets' names: the SoundFont in use when our own reader reads it.
    std::shared_ptr<const soundfont_file> file_;
    double sample_rate_ = 0;  // 0 until the audio output is known
    bool say_when_none_loads_ = false;
    bool soundfont_chosen_by_user_ = false;
    bool closing_ = false;
    struct note {
        int bank;
        int program;
        int key;
        int velocity;
    };
    std::optional<note> to_read_ahead_;
    int program_to_preload_ = -1;  // for a SoundFont of FluidSynth's own loader
    std::thread loader_;
};
