#include "platform/linux/synth/builtin_synth.h"

#include "midi/short_message.h"
#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/synth/lazy_soundfont.h"
#include "platform/linux/audio/pulse_output.h"
#include "platform/linux/synth/soundfont/soundfont_file.h"
#include "printable_text.h"

#include <fluidsynth.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr double SAMPLE_RATE = 48000;
// What JACK servers and desktop sound servers most often run at.
constexpr double LIKELY_SAMPLE_RATE = 48000;
// A short queue keeps a key press close to its sound: 3 periods of 256 frames are 16 ms at
// 48 kHz. A JACK server sets its own.
constexpr int PERIOD_FRAMES = 256;
constexpr int PERIODS = 3;
// JACK and PulseAudio are spoken to directly (see open_on_jack and open_on_pulseaudio); ALSA
// through FluidSynth's own driver.
constexpr const char* AUDIO_DRIVERS[] = {"alsa"};
// What PulseAudio (or PipeWire) is asked to keep to, from render to the speakers. The smallest
// that plays without dropouts with both cores busy (bench/desktop_bench.py).
constexpr int PULSE_LATENCY_FRAMES = 2048;
constexpr int PERCUSSION_CHANNEL = 9;
constexpr int MELODIC_BANK = 0;
constexpr int PERCUSSION_BANK = 128;  // where FluidSynth keeps a SoundFont's drum kits
// tonestep plays one note at a time, with the release of the one before: far fewer voices than
// FluidSynth's 256 are ever needed, and each takes memory to set up.
constexpr int POLYPHONY = 64;
// The note the first program is read ahead for, before any is asked for: tonestep's own.
constexpr int FIRST_KEY = 69;
constexpr int FIRST_VELOCITY = 100;

// Below this (about -90 dBFS) nothing can be heard; once every sample has stayed there this
// long, the synthesizer is not run again until a message arrives, so that waiting for a key
// costs next to nothing.
constexpr float INAUDIBLE_PEAK = 3e-5F;
constexpr double SILENCE_BEFORE_IDLE_SECONDS = 0.25;
constexpr auto UNTIL_RUNG_OUT_POLL = std::chrono::milliseconds(20);
// Closing lets a release tail ring out, but not for longer than this, so that the program ends
// within a second of being asked to.
constexpr auto LONGEST_TAIL_AT_CLOSE = std::chrono::milliseconds(500);
// An audio output that has asked for no sound for this long has stopped (a server stopped, or a
// stream never played): closing does not wait on it. Longer than any period it is set to.
constexpr auto STALLED_OUTPUT = std::chrono::milliseconds(150);

// The SoundFont given with --soundfont, as its check read it, for the synthesizer to play
// without reading it again.
std::mutex checked_mutex;
std::shared_ptr<const soundfont_file> checked_soundfont;

std::shared_ptr<const soundfont_file> open_soundfont(const std::filesystem::path& path,
                                                     soundfont_file::open_result& why)
{
    {
        std::lock_guard lock(checked_mutex);
        if (checked_soundfont && checked_soundfont->path() == path) {
            why = soundfont_file::open_result::opened;
            return checked_soundfont;
        }
    }
    return soundfont_file::open(path, why);
}

}  // namespace

std::vector<std::filesystem::path> installed_general_midi_soundfonts()
{
    static const std::filesystem::path soundfonts[] = {
        "/usr/share/sounds/sf2/default-GM.sf2",  // the system's choice among those installed
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",  // fluid-soundfont-gm
        "/usr/share/sounds/sf2/TimGM6mb.sf2",    // timgm6mb-soundfont, the smaller one
        "/usr/share/sounds/sf3/default-GM.sf3",  // sf3-soundfont-gm, taken by libfluidsynth3 in its place
    };
    std::vector<std::filesystem::path> installed;
    for (const auto& candidate : soundfonts) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            installed.push_back(candidate);
    }
    return installed;
}

struct builtin_synth::state {
    const fluidsynth_functions* fluid = nullptr;  // set by the loading thread, before load leaves in_progress
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;  // made by the loading thread once the sample rate is known
    fluid_settings_t* driver_settings = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    std::unique_ptr<pulse_output> pulse;
    jack_client_handle jack;
    jack_port_t* jack_ports[2] = {nullptr, nullptr};
    std::atomic<bool> jack_server_gone{false};
    jack_connections kept_while_stopped;
    // Tried in order until one loads.
    std::vector<std::filesystem::path> soundfonts;
    bool say_when_none_loads = false;
    bool soundfont_chosen_by_user = false;
    int soundfont_id = FLUID_FAILED;
    // The SoundFont in use when our own reader reads it; otherwise FluidSynth's loader does.
    // Under the mutex, for the presets' names.
    std::shared_ptr<const soundfont_file> file;
    lazy_soundfont* lazy = nullptr;

    // Shared with the loading thread.
    std::mutex mutex;
    std::condition_variable changed;
    // named: the presets' names are known; done: the synthesizer plays.
    enum class loading { in_progress, named, done, failed } load = loading::in_progress;
    double sample_rate = 0;  // 0 until the audio output is known
    bool closing = false;
    struct note {
        int bank;
        int program;
        int key;
        int velocity;
    };
    std::optional<note> to_read_ahead;
    int program_to_preload = -1;  // for a SoundFont of FluidSynth's own loader
    std::thread loader;

    // Sending thread only.
    int next_program = -1;  // the one after the program last selected
    int bank_msb[CHANNEL_COUNT] = {};

    // Shared with the audio thread, which plays nothing until the SoundFont has loaded.
    std::atomic<fluid_synth_t*> playing{nullptr};
    std::atomic<bool> sent_since_render{false};
    // Nothing sounds until the first message.
    std::atomic<bool> idle{true};
    std::atomic<std::uint64_t> periods_rendered{0};
    long silent_frames = 0;  // audio thread only
    long frames_before_idle = 0;

    ~state()
    {
        if (loader.joinable()) {
            {
                std::lock_guard lock(mutex);
                closing = true;
            }
            changed.notify_all();
            loader.join();
        }
        if (synth != nullptr)
            fluid->delete_fluid_synth(synth);
        if (settings != nullptr)
            fluid->delete_fluid_settings(settings);
        if (driver_settings != nullptr)
            fluidsynth_library()->delete_fluid_settings(driver_settings);
    }
};

namespace {

using state = builtin_synth::state;

void set_load(state& s, state::loading stage)
{
    {
        std::lock_guard lock(s.mutex);
        s.load = stage;
    }
    s.changed.notify_all();
}

void say_none_loads(const state& s)
{
    if (!s.say_when_none_loads)
        return;
    if (s.soundfont_chosen_by_user)
        std::fprintf(stderr,
                     "tonestep: cannot load the SoundFont %s; give another with --soundfont\n",
                     printable(s.soundfonts.front().string()).c_str());
    else
        std::fprintf(stderr,
                     "tonestep: cannot load the SoundFont %s; reinstall fluid-soundfont-gm\n",
                     printable(s.soundfonts.front().string()).c_str());
}

// Gives the synthesizer the first SoundFont that loads: through our own reader when it takes the
// file, else through FluidSynth's loaders (which also know other formats).
bool add_first_soundfont(state& s, const std::vector<std::shared_ptr<const soundfont_file>>& opened,
                         const std::vector<soundfont_file::open_result>& why)
{
    for (std::size_t i = 0; i < s.soundfonts.size(); ++i) {
        std::shared_ptr<const soundfont_file> file = opened[i];
        soundfont_file::open_result result = why[i];
        if (!file && result == soundfont_file::open_result::opened)  // not tried yet
            file = open_soundfont(s.soundfonts[i], result);
        if (file) {
            s.lazy = lazy_soundfont::add_to(*s.fluid, s.synth, file);
            if (s.lazy != nullptr) {
                {
                    std::lock_guard lock(s.mutex);  // the names may be asked for meanwhile
                    s.file = file;
                }
                s.soundfont_id = s.lazy->id();
                return true;
            }
        } else if (result == soundfont_file::open_result::not_readable_here) {
            s.soundfont_id = s.fluid->fluid_synth_sfload(s.synth, s.soundfonts[i].c_str(), 0);
            if (s.soundfont_id != FLUID_FAILED)
                return true;
        }
    }
    return false;
}

// A synthesizer at that rate, in place of the one made before.
void make_synth(state& s, double sample_rate)
{
    if (s.fluid == nullptr)
        return;
    if (s.synth != nullptr)
        s.fluid->delete_fluid_synth(s.synth);
    if (s.settings != nullptr)
        s.fluid->delete_fluid_settings(s.settings);
    s.synth = nullptr;
    s.settings = s.fluid->new_fluid_settings();
    if (s.settings == nullptr)
        return;
    s.fluid->fluid_settings_setnum(s.settings, "synth.sample-rate", sample_rate);
    s.fluid->fluid_settings_setint(s.settings, "synth.polyphony", POLYPHONY);
    // A SoundFont that FluidSynth's own loader reads has its samples read when their program is
    // first selected, not all at start.
    s.fluid->fluid_settings_setint(s.settings, "synth.dynamic-sample-loading", 1);
    // Locking a large SoundFont into memory fails under the usual limits, and is not needed.
    s.fluid->fluid_settings_setint(s.settings, "synth.lock-memory", 0);
    s.synth = s.fluid->new_fluid_synth(s.settings);
}

// Reads the SoundFont, makes the synthesizer once the audio output has given the sample rate,
// then reads ahead what the next note will need: the samples of the program after the one
// playing, for the note just played, so that selecting it reads nothing from disk.
void load_and_read_ahead(state& s)
{
    // Our reader takes a SoundFont in a moment: its presets' names are known at once, unless
    // one before it is for FluidSynth's loaders to try.
    std::vector<std::shared_ptr<const soundfont_file>> opened(s.soundfonts.size());
    std::vector<soundfont_file::open_result> why(s.soundfonts.size(), soundfont_file::open_result::opened);
    for (std::size_t i = 0; i < s.soundfonts.size(); ++i) {
        opened[i] = open_soundfont(s.soundfonts[i], why[i]);
        if (opened[i]) {
            {
                std::lock_guard lock(s.mutex);
                s.file = opened[i];
            }
            set_load(s, state::loading::named);
        }
        if (opened[i] || why[i] == soundfont_file::open_result::not_readable_here)
            break;
    }
    // Opening FluidSynth (and the fifty libraries it brings) holds the dynamic loader's lock for
    // tens of milliseconds, and libjack makes a thread as it opens a client: that thread would
    // wait for it. The client opens first; it takes less time than what follows it before the
    // device is ready, and FluidSynth opens meanwhile.
    wait_for_jack_client_opening(JACK_OPEN_LIMIT);
    s.fluid = fluidsynth_library();
    // This thread keeps the rest of the program's priority: it goes on to read each next tone's
    // samples while a note sounds, and on a busy machine a key pressed then waited for it
    // behind the busy programs when it yielded; the prompt came no sooner for it.
    // Making the synthesizer takes longer than anything else here: it is made at once, at the
    // rate most audio outputs run at, and made again should the output turn out to run at another.
    double made_at = 0;
    {
        std::lock_guard lock(s.mutex);
        made_at = s.sample_rate > 0 ? s.sample_rate : LIKELY_SAMPLE_RATE;
    }
    make_synth(s, made_at);
    auto load_soundfont = [&] {
        const bool loaded = s.synth != nullptr && add_first_soundfont(s, opened, why);
        if (loaded && s.lazy != nullptr)
            s.lazy->prepare(MELODIC_BANK, 0, FIRST_KEY, FIRST_VELOCITY);
        return loaded;
    };
    bool loaded = load_soundfont();
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.closing || s.sample_rate > 0; });
        if (s.closing)
            return;
    }
    if (s.fluid == nullptr) {
        if (s.say_when_none_loads)
            std::fprintf(stderr, "tonestep: cannot open FluidSynth's library for the built-in synthesizer; "
                                 "reinstall libfluidsynth3\n");
        set_load(s, state::loading::failed);
        return;
    }
    if (s.sample_rate != made_at) {
        s.lazy = nullptr;  // went with the synthesizer
        make_synth(s, s.sample_rate);
        loaded = load_soundfont();
    }
    if (!loaded) {
        say_none_loads(s);
        set_load(s, state::loading::failed);
        return;
    }
    // Playing before anyone is told that it has loaded, so that nothing sent is rendered as silence.
    s.playing.store(s.synth, std::memory_order_release);
    set_load(s, state::loading::done);
    if (s.lazy != nullptr) {
        for (;;) {
            state::note wanted{};
            {
                std::unique_lock lock(s.mutex);
                s.changed.wait(lock, [&] { return s.closing || s.to_read_ahead; });
                if (s.closing)
                    return;
                wanted = *s.to_read_ahead;
                s.to_read_ahead.reset();
            }
            // Nothing of the synthesizer's is held meanwhile: a key pressed now is not held up.
            s.lazy->prepare(wanted.bank, wanted.program, wanted.key, wanted.velocity);
        }
    }

    // FluidSynth's own loader reads a program's samples when it is selected, holding the
    // synthesizer, and on a busy machine that can keep the audio thread past its deadline, which
    // is heard as a gap: the next program's are read once the note has rung out and nothing plays.
    int pinned = -1;
    for (;;) {
        int wanted = -1;
        {
            std::unique_lock lock(s.mutex);
            for (;;) {
                if (s.closing)
                    return;
                if (s.program_to_preload == pinned)
                    s.changed.wait(lock);
                else if (!s.idle.load(std::memory_order_acquire))
                    s.changed.wait_for(lock, UNTIL_RUNG_OUT_POLL);
                else
                    break;
            }
            wanted = s.program_to_preload;
        }
        s.fluid->fluid_synth_pin_preset(s.synth, s.soundfont_id, MELODIC_BANK, wanted);
        if (pinned >= 0)
            s.fluid->fluid_synth_unpin_preset(s.synth, s.soundfont_id, MELODIC_BANK, pinned);
        pinned = wanted;
    }
}

// The synthesizer's audio for one period. Runs in the audio thread: no locks, no allocation.
int render_period(void* data, int frames, int effect_count, float* effects[], int output_count, float* outputs[])
{
    // Not every driver hands over cleared buffers (FluidSynth's PulseAudio driver passes the
    // last period's again), and fluid_synth_process adds to what is there.
    for (int channel = 0; channel < output_count; ++channel)
        std::fill_n(outputs[channel], frames, 0.0F);
    for (int channel = 0; channel < effect_count; ++channel)
        std::fill_n(effects[channel], frames, 0.0F);

    auto& s = *static_cast<state*>(data);
    s.periods_rendered.fetch_add(1, std::memory_order_release);
    fluid_synth_t* synth = s.playing.load(std::memory_order_acquire);
    if (synth == nullptr)
        return FLUID_OK;
    if (s.sent_since_render.exchange(false, std::memory_order_acq_rel))
        s.silent_frames = 0;
    else if (s.silent_frames >= s.frames_before_idle)
        return FLUID_OK;

    // Without buffers of their own, reverb and chorus are mixed into the dry output.
    float* mixed_effects[4] = {outputs[0], outputs[output_count > 1 ? 1 : 0], outputs[0],
                               outputs[output_count > 1 ? 1 : 0]};
    const int result = effect_count == 0
                           ? s.fluid->fluid_synth_process(synth, frames, 4, mixed_effects, output_count, outputs)
                           : s.fluid->fluid_synth_process(synth, frames, effect_count, effects, output_count, outputs);

    float peak = 0;
    for (int channel = 0; channel < output_count; ++channel) {
        for (int frame = 0; frame < frames; ++frame)
            peak = std::max(peak, std::fabs(outputs[channel][frame]));
    }
    s.silent_frames = peak < INAUDIBLE_PEAK ? s.silent_frames + frames : 0;
    s.idle.store(s.silent_frames >= s.frames_before_idle && !s.sent_since_render.load(std::memory_order_acquire),
                 std::memory_order_release);
    return result;
}

std::unique_ptr<state> new_state(std::vector<std::filesystem::path> soundfonts)
{
    auto s = std::make_unique<state>();
    s->soundfonts = std::move(soundfonts);
    return s;
}

void start_loading_thread(state& s)
{
    s.loader = std::thread(load_and_read_ahead, std::ref(s));
}

// The synthesizer is made at this rate, the audio output's.
void set_sample_rate(state& s, double sample_rate)
{
    s.frames_before_idle = std::lround(sample_rate * SILENCE_BEFORE_IDLE_SECONDS);
    s.silent_frames = s.frames_before_idle;
    {
        std::lock_guard lock(s.mutex);
        s.sample_rate = sample_rate;
    }
    s.changed.notify_all();
}

// Started before the device is chosen, so that the SoundFont loads while the device opens.
std::unique_ptr<state> loading_early;

int render_jack_cycle(jack_nframes_t frames, void* data)
{
    auto& s = *static_cast<state*>(data);
    float* outputs[2];
    for (int channel = 0; channel < 2; ++channel)
        outputs[channel] = static_cast<float*>(jack_port_get_buffer(s.jack_ports[channel], frames));
    render_period(&s, static_cast<int>(frames), 0, nullptr, 2, outputs);
    return 0;
}

// Plays into two ports of the client, connected to the server's first two playback ports.
bool open_on_jack(state& s)
{
    jack_client_t* client = s.jack.get();
    s.jack_ports[0] = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.jack_ports[1] = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (s.jack_ports[0] == nullptr || s.jack_ports[1] == nullptr)
        return false;
    jack_set_process_callback(client, render_jack_cycle, &s);
    jack_on_shutdown(client, note_jack_server_gone, &s.jack_server_gone);
    // Looked for before activating: the first look through the server's ports takes tens of
    // milliseconds and needs nothing else, while activating makes a thread, which may have to
    // wait until FluidSynth has opened.
    const char** playback =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical);
    if (jack_activate(client) != 0) {
        jack_free(playback);
        return false;
    }
    std::size_t playback_count = 0;
    while (playback != nullptr && playback[playback_count] != nullptr)
        ++playback_count;
    bool connected = false;
    for (std::size_t channel = 0; channel < 2 && playback_count > 0; ++channel) {
        // A single playback port takes both channels.
        const char* target = playback[std::min(channel, playback_count - 1)];
        connected = jack_connect(client, jack_port_name(s.jack_ports[channel]), target) == 0 || connected;
    }
    jack_free(playback);
    if (!connected) {
        jack_deactivate(client);
        return false;
    }
    return true;
}

void render_for_pulseaudio(void* data, int frames, float* left, float* right)
{
    float* outputs[2] = {left, right};
    render_period(data, frames, 0, nullptr, 2, outputs);
}

bool has_rung_out(void* data)
{
    return static_cast<state*>(data)->idle.load(std::memory_order_acquire);
}

// Plays through PulseAudio, or PipeWire's PulseAudio service, corked while silent.
bool open_on_pulseaudio(state& s, bool& not_answering)
{
    s.pulse = pulse_output::open("tonestep", static_cast<int>(SAMPLE_RATE), PULSE_LATENCY_FRAMES,
                                 {&s, render_for_pulseaudio, has_rung_out}, not_answering);
    return s.pulse != nullptr;
}

fluid_audio_driver_t* open_audio_output(state& s)
{
    const fluidsynth_functions* fluid = fluidsynth_library();
    if (fluid == nullptr)
        return nullptr;
    s.driver_settings = fluid->new_fluid_settings();
    if (s.driver_settings == nullptr)
        return nullptr;
    fluid->fluid_settings_setnum(s.driver_settings, "synth.sample-rate", SAMPLE_RATE);
    fluid->fluid_settings_setint(s.driver_settings, "audio.period-size", PERIOD_FRAMES);
    fluid->fluid_settings_setint(s.driver_settings, "audio.periods", PERIODS);
    for (const char* driver : AUDIO_DRIVERS) {
        fluid->fluid_settings_setstr(s.driver_settings, "audio.driver", driver);
        if (fluid_audio_driver_t* output = fluid->new_fluid_audio_driver2(s.driver_settings, render_period, &s))
            return output;
    }
    return nullptr;
}

}  // namespace

builtin_synth::builtin_synth(std::unique_ptr<state> s) : state_(std::move(s)) {}

bool soundfont_loads(const std::filesystem::path& file)
{
    soundfont_file::open_result why = soundfont_file::open_result::cannot_read;
    if (auto opened = soundfont_file::open(file, why)) {
        std::lock_guard lock(checked_mutex);
        checked_soundfont = std::move(opened);
        return true;
    }
    if (why != soundfont_file::open_result::not_readable_here)
        return false;  // cannot be read, or a broken SoundFont
    // Not one our reader takes: FluidSynth's loaders may.
    const fluidsynth_functions* fluid = fluidsynth_library();
    if (fluid == nullptr)
        return false;
    fluid_settings_t* settings = fluid->new_fluid_settings();
    if (settings == nullptr)
        return false;
    fluid->fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid->fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_synth_t* synth = fluid->new_fluid_synth(settings);
    const bool loads = synth != nullptr && fluid->fluid_synth_sfload(synth, file.c_str(), 0) != FLUID_FAILED;
    if (synth != nullptr)
        fluid->delete_fluid_synth(synth);
    fluid->delete_fluid_settings(settings);
    return loads;
}

void builtin_synth::start_loading(std::vector<std::filesystem::path> soundfonts)
{
    if (loading_early || soundfonts.empty())
        return;
    // While a library opens, no other thread can be made: the one JACK's calls need is made now.
    prepare_jack_calls();
    loading_early = new_state(std::move(soundfonts));
    start_loading_thread(*loading_early);
}

void builtin_synth::stop_loading()
{
    loading_early.reset();
}

builtin_synth::opened builtin_synth::open_with_audio(jack_client_handle jack_client,
                                                     std::vector<std::filesystem::path> soundfonts, bool chosen_by_user)
{
    if (soundfonts.empty())
        return {nullptr, open_failure::no_soundfont};
    std::unique_ptr<state> s;
    if (loading_early && loading_early->soundfonts == soundfonts)
        s = std::move(loading_early);
    loading_early.reset();
    if (!s) {
        s = new_state(std::move(soundfonts));
        start_loading_thread(*s);
    }
    {
        // Whether it loads is known only after the prompt, when no one waits for the answer.
        std::lock_guard lock(s->mutex);
        s->say_when_none_loads = true;
        s->soundfont_chosen_by_user = chosen_by_user;
    }
    s->jack = std::move(jack_client);
    if (s->jack) {
        if (open_on_jack(*s)) {
            set_sample_rate(*s, jack_get_sample_rate(s->jack.get()));
            return {std::unique_ptr<builtin_synth>(new builtin_synth(std::move(s))), open_failure::none};
        }
        s->jack.reset();
    }
    set_sample_rate(*s, SAMPLE_RATE);
    bool not_answering = false;
    if (!open_on_pulseaudio(*s, not_answering)) {
        if (not_answering)
            return {nullptr, open_failure::audio_server_not_answering};
        s->driver = open_audio_output(*s);
        if (s->driver == nullptr)
            return {nullptr, open_failure::no_audio_output};
    }
    return {std::unique_ptr<builtin_synth>(new builtin_synth(std::move(s))), open_failure::none};
}

std::unique_ptr<builtin_synth> builtin_synth::open_offline(const std::filesystem::path& soundfont, double sample_rate)
{
    auto s = new_state({soundfont});
    set_sample_rate(*s, sample_rate);
    start_loading_thread(*s);
    std::unique_lock lock(s->mutex);
    s->changed.wait(lock, [&] { return s->load == state::loading::done || s->load == state::loading::failed; });
    if (s->load == state::loading::failed)
        return nullptr;
    lock.unlock();
    return std::unique_ptr<builtin_synth>(new builtin_synth(std::move(s)));
}

builtin_synth::~builtin_synth()
{
    state& s = *state_;
    if (s.driver == nullptr && !s.jack && !s.pulse)
        return;
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + LONGEST_TAIL_AT_CLOSE;
    std::uint64_t periods = s.periods_rendered.load(std::memory_order_acquire);
    auto last_period = steady_clock::now();
    bool stalled = false;
    auto server_gone = [&] { return s.jack_server_gone || (s.pulse && s.pulse->server_gone()); };
    while (!s.idle.load(std::memory_order_acquire) && !server_gone() && !stalled && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (const std::uint64_t now = s.periods_rendered.load(std::memory_order_acquire); now != periods) {
            periods = now;
            last_period = steady_clock::now();
        }
        stalled = steady_clock::now() - last_period > STALLED_OUTPUT;
    }
    s.pulse.reset();
    if (s.driver != nullptr)
        fluidsynth_library()->delete_fluid_audio_driver(s.driver);
    if (s.jack) {
        // The client goes away with its ports; a server that has stopped is not waited on for that.
        if (!s.jack_server_gone && !stalled)
            deactivate_within_limit(s.jack.get());
        s.jack.reset();
    }
}

void builtin_synth::suspend()
{
    state& s = *state_;
    if (s.jack && !s.jack_server_gone)
        s.kept_while_stopped = deactivate_keeping_connections(s.jack.get(), {s.jack_ports[0], s.jack_ports[1]});
}

void builtin_synth::resume()
{
    state& s = *state_;
    if (s.jack && !s.jack_server_gone)
        activate_with_connections(s.jack.get(), s.kept_while_stopped);
}

void builtin_synth::send(std::uint32_t short_message)
{
    state& s = *state_;
    {
        // Only a key pressed within the first moments after start can find the SoundFont
        // still loading.
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.load == state::loading::done || s.load == state::loading::failed; });
        if (s.load == state::loading::failed)
            return;
    }

    const fluidsynth_functions& fluid = *s.fluid;
    const short_message_bytes message = unpack_short_message(short_message);
    const int channel = message.bytes[0] & 0x0F;
    const int first = message.bytes[1] & 0x7F;
    const int second = message.bytes[2] & 0x7F;
    switch (message.bytes[0] & 0xF0) {
    case 0x80:
        fluid.fluid_synth_noteoff(s.synth, channel, first);
        break;
    case 0x90:
        fluid.fluid_synth_noteon(s.synth, channel, first, second);  // velocity 0 is a note-off
        // The next program's samples, for this note, are read while it sounds.
        if (second > 0 && s.next_program >= 0) {
            const int bank = channel == PERCUSSION_CHANNEL ? PERCUSSION_BANK : s.bank_msb[channel];
            // The silence before this note must not count as its having rung out.
            s.idle.store(false, std::memory_order_release);
            s.sent_since_render.store(true, std::memory_order_release);
            {
                std::lock_guard lock(s.mutex);
                s.to_read_ahead = state::note{bank, s.next_program, first, second};
                s.program_to_preload = s.next_program;
            }
            s.changed.notify_all();
            s.next_program = -1;
        }
        break;
    case 0xA0:
        fluid.fluid_synth_key_pressure(s.synth, channel, first, second);
        break;
    case 0xB0:
        if (first == BANK_SELECT_MSB)
            s.bank_msb[channel] = second;
        fluid.fluid_synth_cc(s.synth, channel, first, second);
        break;
    case 0xC0:
        fluid.fluid_synth_program_change(s.synth, channel, first);
        s.next_program = (first + 1) % PROGRAM_COUNT;
        break;
    case 0xD0:
        fluid.fluid_synth_channel_pressure(s.synth, channel, first);
        break;
    case 0xE0:
        fluid.fluid_synth_pitch_bend(s.synth, channel, first | second << 7);
        break;
    default:
        return;
    }
    // Not idle from now until the audio thread has rendered this and found silence again, so
    // that closing right after a message still lets it be heard.
    s.idle.store(false, std::memory_order_release);
    s.sent_since_render.store(true, std::memory_order_release);
    if (s.pulse)
        s.pulse->wake((message.bytes[0] & 0xF0) == 0x90 && second > 0);
}

std::string builtin_synth::preset_name(int channel, int bank_msb, int program)
{
    state& s = *state_;
    std::shared_ptr<const soundfont_file> file;
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.load != state::loading::in_progress; });
        file = s.file;
    }
    // Banks as FluidSynth selects them by default (GS): the drum channel plays the drum kits
    // whatever Bank Select says, every other channel the bank that the MSB names.
    const int bank = channel == PERCUSSION_CHANNEL ? PERCUSSION_BANK : std::max(bank_msb, MELODIC_BANK);
    if (file) {
        const soundfont_file::preset_header* preset = file->find_preset(bank, program);
        return preset == nullptr ? "(empty)" : preset->name;
    }
    if (s.load == state::loading::failed || s.soundfont_id == FLUID_FAILED)
        return "(empty)";
    const fluidsynth_functions& fluid = *s.fluid;
    fluid_sfont_t* soundfont = fluid.fluid_synth_get_sfont_by_id(s.synth, s.soundfont_id);
    fluid_preset_t* preset = soundfont == nullptr ? nullptr : fluid.fluid_sfont_get_preset(soundfont, bank, program);
    return preset == nullptr ? "(empty)" : fluid.fluid_preset_get_name(preset);
}

void builtin_synth::render(std::span<float> left, std::span<float> right)
{
    float* outputs[2] = {left.data(), right.data()};
    render_period(state_.get(), static_cast<int>(left.size()), 0, nullptr, 2, outputs);
}
