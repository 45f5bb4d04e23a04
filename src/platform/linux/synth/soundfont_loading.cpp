#include "platform/linux/synth/soundfont_loading.h"

#include "instrument/file_kind.h"
#include "platform/linux/audio/audio_output.h"
#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/jack_client.h"
#include "platform/linux/synth/bank_select_style.h"
#include "platform/linux/synth/lazy_soundfont.h"
#include "platform/posix/regular_file.h"
#include "printable_text.h"
#include "stepper_constants.h"
#include "tell_user.h"

#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

// tonestep plays one note at a time, with the release of the one before: far fewer voices than
// FluidSynth's 256 are ever needed, and each takes memory to set up.
constexpr int POLYPHONY = 64;
constexpr auto UNTIL_RUNG_OUT_POLL = std::chrono::milliseconds(20);

// Whether the file opened is an instrument document, from its first bytes.
bool is_instrument_document(const regular_file& file)
{
    std::vector<char> first(FILE_KIND_BYTES);
    const ssize_t count = pread(file.descriptor(), first.data(), first.size(), 0);
    if (count <= 0)
        return false;
    const file_kind kind = kind_of_file({first.data(), static_cast<std::size_t>(count)});
    return kind == file_kind::midnam_document || kind == file_kind::cakewalk_instruments;
}

// Settings for a synthesizer that plays SoundFonts as tonestep plays them.
fluid_settings_t* new_soundfont_settings(const fluidsynth_functions& fluid)
{
    fluid_settings_t* settings = fluid.new_fluid_settings();
    if (settings == nullptr)
        return nullptr;
    // A SoundFont that FluidSynth's own loader reads has its samples read when their program is
    // first selected, not all at start.
    fluid.fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    // Locking a large SoundFont into memory fails under the usual limits, and is not needed.
    fluid.fluid_settings_setint(settings, "synth.lock-memory", 0);
    // The modes' System Exclusive messages are addressed to device 10h: FluidSynth, device 0 unless
    // told, would let a GS Reset or an XG System On pass unheard.
    fluid.fluid_settings_setint(settings, "synth.device-id", SYSTEM_EXCLUSIVE_DEVICE_ID);
    return settings;
}

}  // namespace

soundfont_check check_soundfont(const std::filesystem::path& file)
{
    soundfont_check check;
    check.file = regular_file::open(file, check.problem);
    if (!check.file)
        return check;
    soundfont_file::open_result why = soundfont_file::open_result::cannot_read;
    check.read = soundfont_file::open(check.file, why);
    check.loads = check.read != nullptr;
    if (why != soundfont_file::open_result::not_readable_here)
        return check;  // ours, or a broken SoundFont
    // Given with -s where -i was meant: not handed to FluidSynth's loaders, which would only refuse it.
    check.instrument_document = is_instrument_document(*check.file);
    if (check.instrument_document)
        return check;
    // Not one our reader takes: FluidSynth's loaders may, given the file opened here by a name that
    // stays its own, never the path.
    const fluidsynth_functions* fluid = fluidsynth_library();
    if (fluid == nullptr)
        return check;
    fluid_settings_t* settings = new_soundfont_settings(*fluid);
    if (settings == nullptr)
        return check;
    fluid_synth_t* synth = fluid->new_fluid_synth(settings);
    check.loads = synth != nullptr &&
                  fluid->fluid_synth_sfload(synth, check.file->name_for_libraries().c_str(), 0) != FLUID_FAILED;
    if (synth != nullptr)
        fluid->delete_fluid_synth(synth);
    fluid->delete_fluid_settings(settings);
    return check;
}

std::unique_ptr<soundfont_loading> soundfont_loading::start(std::vector<std::filesystem::path> soundfonts,
                                                            soundfont_check checked, double sample_rate)
{
    std::unique_ptr<soundfont_loading> loading(new soundfont_loading);
    loading->soundfonts_ = std::move(soundfonts);
    loading->checked_ = std::move(checked);
    if (sample_rate > 0)
        loading->set_sample_rate(sample_rate);
    loading->loader_ = std::thread(&soundfont_loading::load_and_read_ahead, loading.get());
    return loading;
}

soundfont_loading::~soundfont_loading()
{
    if (loader_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        loader_.join();
    }
    if (synth_ != nullptr)
        fluid_->delete_fluid_synth(synth_);
    if (settings_ != nullptr)
        fluid_->delete_fluid_settings(settings_);
}

void soundfont_loading::set_sample_rate(double sample_rate)
{
    renderer_.set_sample_rate(sample_rate);
    {
        std::lock_guard lock(mutex_);
        sample_rate_ = sample_rate;
    }
    changed_.notify_all();
}

void soundfont_loading::tell_when_none_loads(bool chosen_by_user)
{
    std::lock_guard lock(mutex_);
    say_when_none_loads_ = true;
    soundfont_chosen_by_user_ = chosen_by_user;
}

soundfont_loading::names soundfont_loading::wait_until_named()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stage_ != stage::in_progress; });
    return {stage_, file_};
}

bool soundfont_loading::wait_until_playing()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stage_ == stage::done || stage_ == stage::failed; });
    return stage_ == stage::done;
}

void soundfont_loading::read_ahead(int bank, int program, int key, int velocity)
{
    {
        std::lock_guard lock(mutex_);
        to_read_ahead_ = note{bank, program, key, velocity};
        program_to_preload_ = program;
    }
    changed_.notify_all();
}

void soundfont_loading::prepare_every_key(int bank, int program)
{
    // FluidSynth's own loader reads a preset's samples as it is selected.
    if (lazy_ != nullptr)
        lazy_->prepare_every_key(bank, program);
}

void soundfont_loading::set_stage(stage reached)
{
    {
        std::lock_guard lock(mutex_);
        stage_ = reached;
    }
    changed_.notify_all();
}

// Our reader's SoundFont at path, or why there is none; file is the file as opened, which
// FluidSynth's loaders are given when our reader does not take it.
std::shared_ptr<const soundfont_file> soundfont_loading::open_soundfont(const std::filesystem::path& path,
                                                                        soundfont_file::open_result& why,
                                                                        std::shared_ptr<const regular_file>& file) const
{
    if (checked_.file && checked_.file->path() == path) {
        file = checked_.file;
        // Checked to load: by our reader, or else by FluidSynth's.
        why = checked_.read ? soundfont_file::open_result::opened : soundfont_file::open_result::not_readable_here;
        return checked_.read;
    }
    std::string problem;
    file = regular_file::open(path, problem);
    if (!file) {
        why = soundfont_file::open_result::cannot_read;
        return nullptr;
    }
    return soundfont_file::open(file, why);
}

void soundfont_loading::say_none_loads() const
{
    if (!say_when_none_loads_)
        return;
    if (soundfont_chosen_by_user_)
        tell_user("cannot load the SoundFont %s; give another with --soundfont",
                  printable(soundfonts_.front().string()).c_str());
    else
        tell_user("cannot load the SoundFont %s; reinstall fluid-soundfont-gm",
                  printable(soundfonts_.front().string()).c_str());
}

// Gives the synthesizer the first SoundFont that loads: through our own reader when it takes the
// file, else through FluidSynth's loaders (which also know other formats).
bool soundfont_loading::add_first_soundfont(const std::vector<std::shared_ptr<const soundfont_file>>& opened,
                                            const std::vector<soundfont_file::open_result>& why,
                                            std::vector<std::shared_ptr<const regular_file>>& files)
{
    for (std::size_t i = 0; i < soundfonts_.size(); ++i) {
        std::shared_ptr<const soundfont_file> file = opened[i];
        soundfont_file::open_result result = why[i];
        if (!file && result == soundfont_file::open_result::opened)  // not tried yet
            file = open_soundfont(soundfonts_[i], result, files[i]);
        if (file) {
            lazy_ = lazy_soundfont::add_to(*fluid_, synth_, file);
            if (lazy_ != nullptr) {
                {
                    std::lock_guard lock(mutex_);  // the names may be asked for meanwhile
                    file_ = file;
                }
                soundfont_id_ = lazy_->id();
                return true;
            }
        } else if (result == soundfont_file::open_result::not_readable_here) {
            // The file as opened and checked, under a name no other file can take meanwhile.
            soundfont_id_ = fluid_->fluid_synth_sfload(synth_, files[i]->name_for_libraries().c_str(), 0);
            if (soundfont_id_ != FLUID_FAILED) {
                fluidsynth_file_ = files[i];
                return true;
            }
        }
    }
    return false;
}

// A synthesizer at that rate, in place of the one made before.
void soundfont_loading::make_synth(double sample_rate)
{
    if (fluid_ == nullptr)
        return;
    if (synth_ != nullptr)
        fluid_->delete_fluid_synth(synth_);
    if (settings_ != nullptr)
        fluid_->delete_fluid_settings(settings_);
    synth_ = nullptr;
    settings_ = new_soundfont_settings(*fluid_);
    if (settings_ == nullptr)
        return;
    fluid_->fluid_settings_setnum(settings_, "synth.sample-rate", sample_rate);
    fluid_->fluid_settings_setint(settings_, "synth.polyphony", POLYPHONY);
    synth_ = fluid_->new_fluid_synth(settings_);
}

// Reads the SoundFont, makes the synthesizer once the audio output has given the sample rate,
// then reads ahead what each next note will need.
void soundfont_loading::load_and_read_ahead()
{
    // Our reader takes a SoundFont in a moment: its presets' names are known at once, unless
    // one before it is for FluidSynth's loaders to try.
    std::vector<std::shared_ptr<const soundfont_file>> opened(soundfonts_.size());
    std::vector<soundfont_file::open_result> why(soundfonts_.size(), soundfont_file::open_result::opened);
    std::vector<std::shared_ptr<const regular_file>> files(soundfonts_.size());
    for (std::size_t i = 0; i < soundfonts_.size(); ++i) {
        opened[i] = open_soundfont(soundfonts_[i], why[i], files[i]);
        if (opened[i]) {
            {
                std::lock_guard lock(mutex_);
                file_ = opened[i];
            }
            set_stage(stage::named);
        }
        if (opened[i] || why[i] == soundfont_file::open_result::not_readable_here)
            break;
    }
    // Opening FluidSynth (and the fifty libraries it brings) holds the dynamic loader's lock for
    // tens of milliseconds, and libjack makes a thread as it opens a client: that thread would
    // wait for it. The client opens first; it takes less time than what follows it before the
    // device is ready, and FluidSynth opens meanwhile.
    wait_for_jack_client_opening(JACK_OPEN_LIMIT);
    fluid_ = fluidsynth_library();
    // This thread keeps the rest of the program's priority: it goes on to read each next tone's
    // samples while a note sounds, and a key pressed on a busy machine would wait for it behind
    // the busy programs if it yielded.
    // Making the synthesizer takes longer than anything else here: it is made at once, at the
    // rate most audio outputs run at, and made again should the output turn out to run at another.
    double made_at = 0;
    {
        std::lock_guard lock(mutex_);
        made_at = sample_rate_ > 0 ? sample_rate_ : DESKTOP_SAMPLE_RATE;
    }
    make_synth(made_at);
    auto load_soundfont = [&] {
        const bool loaded = synth_ != nullptr && add_first_soundfont(opened, why, files);
        if (loaded && lazy_ != nullptr)
            lazy_->prepare(MELODIC_BANK, 0, TEST_NOTE, TEST_VELOCITY);  // the first program, for tonestep's own note
        return loaded;
    };
    bool loaded = load_soundfont();
    double sample_rate = 0;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || sample_rate_ > 0; });
        if (closing_)
            return;
        sample_rate = sample_rate_;
    }
    if (fluid_ == nullptr) {
        bool say = false;
        {
            std::lock_guard lock(mutex_);
            say = say_when_none_loads_;
        }
        if (say)
            tell_user("cannot open FluidSynth's library for the built-in synthesizer; reinstall libfluidsynth3");
        set_stage(stage::failed);
        return;
    }
    if (sample_rate != made_at) {
        lazy_ = nullptr;  // went with the synthesizer
        make_synth(sample_rate);
        loaded = load_soundfont();
    }
    if (!loaded) {
        {
            std::lock_guard lock(mutex_);
            say_none_loads();
        }
        set_stage(stage::failed);
        return;
    }
    // Playing before anyone is told that it has loaded, so that nothing sent is rendered as silence.
    renderer_.start_playing(*fluid_, synth_);
    set_stage(stage::done);
    if (lazy_ != nullptr)
        read_ahead_for_lazy_soundfont();
    else
        pin_ahead_for_fluidsynth_loader();
}

void soundfont_loading::read_ahead_for_lazy_soundfont()
{
    for (;;) {
        note wanted{};
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || to_read_ahead_; });
            if (closing_)
                return;
            wanted = *to_read_ahead_;
            to_read_ahead_.reset();
        }
        // Nothing of the synthesizer's is held meanwhile: a key pressed now is not held up.
        lazy_->prepare(wanted.bank, wanted.program, wanted.key, wanted.velocity);
    }
}

// FluidSynth's own loader reads a program's samples when it is selected, holding the synthesizer,
// and on a busy machine that can keep the audio thread past its deadline, which is heard as a
// gap: the next program's are read once the note has rung out and nothing plays.
void soundfont_loading::pin_ahead_for_fluidsynth_loader()
{
    int pinned = -1;
    for (;;) {
        int wanted = -1;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (closing_)
                    return;
                if (program_to_preload_ == pinned)
                    changed_.wait(lock);
                else if (!renderer_.has_rung_out())
                    changed_.wait_for(lock, UNTIL_RUNG_OUT_POLL);
                else
                    break;
            }
            wanted = program_to_preload_;
        }
        {
            std::lock_guard calling(calls_.calls());
            fluid_->fluid_synth_pin_preset(synth_, soundfont_id_, MELODIC_BANK, wanted);
            if (pinned >= 0)
                fluid_->fluid_synth_unpin_preset(synth_, soundfont_id_, MELODIC_BANK, pinned);
        }
        pinned = wanted;
    }
}
