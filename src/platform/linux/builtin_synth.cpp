#include "platform/linux/builtin_synth.h"

#include "midi/short_message.h"
#include "platform/linux/pulse_output.h"

#include <fluidsynth.h>
#include <glib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr double SAMPLE_RATE = 48000;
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

// Below this (about -90 dBFS) nothing can be heard; once every sample has stayed there this
// long, the synthesizer is not run again until a message arrives, so that waiting for a key
// costs next to nothing.
constexpr float INAUDIBLE_PEAK = 3e-5F;
constexpr double SILENCE_BEFORE_IDLE_SECONDS = 0.25;
constexpr auto UNTIL_RUNG_OUT_POLL = std::chrono::milliseconds(20);
// Closing lets a release tail ring out, but not for longer than this.
constexpr auto LONGEST_TAIL_AT_CLOSE = std::chrono::seconds(1);

void ignore_fluid_message(int, const char*, void*) {}
void ignore_glib_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// What goes wrong is told to the user in one line of our own.
void silence_library_messages()
{
    for (int level = 0; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, ignore_fluid_message, nullptr);
    // libinstpatch, which FluidSynth asks about any file its own loader refuses, reports
    // through GLib.
    g_log_set_default_handler(ignore_glib_message, nullptr);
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
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;  // made by the loading thread, which takes some time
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

    // Shared with the loading thread.
    std::mutex mutex;
    std::condition_variable changed;
    enum class loading { in_progress, done, failed } load = loading::in_progress;
    int program_to_preload = -1;
    bool closing = false;
    int next_program = -1;  // the one after the program last selected; sending thread only
    std::thread loader;

    // Shared with the audio thread, which plays nothing until the SoundFont has loaded.
    std::atomic<fluid_synth_t*> playing{nullptr};
    std::atomic<bool> sent_since_render{false};
    // Nothing sounds until the first message.
    std::atomic<bool> idle{true};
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
            delete_fluid_synth(synth);
        if (settings != nullptr)
            delete_fluid_settings(settings);
    }
};

namespace {

using state = builtin_synth::state;

// Makes the synthesizer and loads the SoundFont, then keeps the samples of the program asked
// for next in memory, and lets go of the one before, so that selecting it reads nothing from
// disk.
void load_and_preload(state& s)
{
    s.synth = new_fluid_synth(s.settings);
    int id = FLUID_FAILED;
    for (std::size_t i = 0; i < s.soundfonts.size() && s.synth != nullptr && id == FLUID_FAILED; ++i)
        id = fluid_synth_sfload(s.synth, s.soundfonts[i].c_str(), 1);
    s.soundfont_id = id;
    if (id == FLUID_FAILED && s.say_when_none_loads && s.soundfont_chosen_by_user) {
        std::fprintf(stderr,
                     "tonestep: the SoundFont %s cannot be loaded, so the built-in synthesizer stays silent; "
                     "give another SoundFont with --soundfont\n",
                     s.soundfonts.front().c_str());
    } else if (id == FLUID_FAILED && s.say_when_none_loads) {
        std::fprintf(stderr,
                     "tonestep: the SoundFont %s cannot be loaded, so the built-in synthesizer stays silent; "
                     "reinstall fluid-soundfont-gm (or timgm6mb-soundfont), or connect a MIDI instrument\n",
                     s.soundfonts.front().c_str());
    }
    // Playing before anyone is told that it has loaded, so that nothing sent is rendered as silence.
    if (id != FLUID_FAILED)
        s.playing.store(s.synth, std::memory_order_release);
    {
        std::lock_guard lock(s.mutex);
        s.load = id == FLUID_FAILED ? state::loading::failed : state::loading::done;
    }
    s.changed.notify_all();
    if (id == FLUID_FAILED)
        return;

    int pinned = -1;
    for (;;) {
        int wanted = -1;
        {
            // Reading samples holds the synthesizer, and on a busy machine that can keep the audio
            // thread past its deadline, which is heard as a gap: they are read once the note has
            // rung out and nothing plays. Until then the audio thread is looked at now and then.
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
        fluid_synth_pin_preset(s.synth, id, MELODIC_BANK, wanted);
        if (pinned >= 0)
            fluid_synth_unpin_preset(s.synth, id, MELODIC_BANK, pinned);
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
    const int result = effect_count == 0 ? fluid_synth_process(synth, frames, 4, mixed_effects, output_count, outputs)
                                         : fluid_synth_process(synth, frames, effect_count, effects, output_count, outputs);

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

std::unique_ptr<state> new_state(std::vector<std::filesystem::path> soundfonts, double sample_rate)
{
    silence_library_messages();
    auto s = std::make_unique<state>();
    s->soundfonts = std::move(soundfonts);
    s->settings = new_fluid_settings();
    if (s->settings == nullptr)
        return nullptr;
    fluid_settings_setnum(s->settings, "synth.sample-rate", sample_rate);
    // Samples are read from disk when their program is first selected, not all at start.
    fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 1);
    // Locking a large SoundFont into memory fails under the usual limits, and is not needed.
    fluid_settings_setint(s->settings, "synth.lock-memory", 0);
    s->frames_before_idle = std::lround(sample_rate * SILENCE_BEFORE_IDLE_SECONDS);
    s->silent_frames = s->frames_before_idle;
    return s;
}

void start_loading(state& s)
{
    s.loader = std::thread(load_and_preload, std::ref(s));
}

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
    if (jack_activate(client) != 0)
        return false;
    const char** playback =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical);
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
bool open_on_pulseaudio(state& s)
{
    s.pulse = pulse_output::open("tonestep", static_cast<int>(SAMPLE_RATE), PULSE_LATENCY_FRAMES,
                                 {&s, render_for_pulseaudio, has_rung_out});
    return s.pulse != nullptr;
}

fluid_audio_driver_t* open_audio_output(state& s)
{
    fluid_settings_setint(s.settings, "audio.period-size", PERIOD_FRAMES);
    fluid_settings_setint(s.settings, "audio.periods", PERIODS);
    for (const char* driver : AUDIO_DRIVERS) {
        fluid_settings_setstr(s.settings, "audio.driver", driver);
        if (fluid_audio_driver_t* output = new_fluid_audio_driver2(s.settings, render_period, &s))
            return output;
    }
    return nullptr;
}

}  // namespace

builtin_synth::builtin_synth(std::unique_ptr<state> s) : state_(std::move(s)) {}

bool soundfont_loads(const std::filesystem::path& file)
{
    silence_library_messages();
    fluid_settings_t* settings = new_fluid_settings();
    if (settings == nullptr)
        return false;
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const bool loads = synth != nullptr && fluid_synth_sfload(synth, file.c_str(), 0) != FLUID_FAILED;
    if (synth != nullptr)
        delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return loads;
}

builtin_synth::opened builtin_synth::open_with_audio(jack_client_handle jack_client,
                                                     std::vector<std::filesystem::path> soundfonts, bool chosen_by_user)
{
    if (soundfonts.empty())
        return {nullptr, open_failure::no_soundfont};
    const double sample_rate = jack_client ? jack_get_sample_rate(jack_client.get()) : SAMPLE_RATE;
    auto s = new_state(std::move(soundfonts), sample_rate);
    if (s == nullptr)
        return {nullptr, open_failure::no_audio_output};
    // Whether it loads is known only after the prompt, when no one waits for the answer.
    s->say_when_none_loads = true;
    s->soundfont_chosen_by_user = chosen_by_user;
    s->jack = std::move(jack_client);
    if (!s->jack || !open_on_jack(*s)) {
        s->jack.reset();
        if (!open_on_pulseaudio(*s)) {
            s->driver = open_audio_output(*s);
            if (s->driver == nullptr)
                return {nullptr, open_failure::no_audio_output};
        }
    }
    start_loading(*s);
    return {std::unique_ptr<builtin_synth>(new builtin_synth(std::move(s))), open_failure::none};
}

std::unique_ptr<builtin_synth> builtin_synth::open_offline(const std::filesystem::path& soundfont, double sample_rate)
{
    auto s = new_state({soundfont}, sample_rate);
    if (s == nullptr)
        return nullptr;
    start_loading(*s);
    std::unique_lock lock(s->mutex);
    s->changed.wait(lock, [&] { return s->load != state::loading::in_progress; });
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
    const auto deadline = std::chrono::steady_clock::now() + LONGEST_TAIL_AT_CLOSE;
    auto server_gone = [&] { return s.jack_server_gone || (s.pulse && s.pulse->server_gone()); };
    while (!s.idle.load(std::memory_order_acquire) && !server_gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.pulse.reset();
    if (s.driver != nullptr)
        delete_fluid_audio_driver(s.driver);
    if (s.jack) {
        if (!s.jack_server_gone)
            jack_deactivate(s.jack.get());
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
        s.changed.wait(lock, [&] { return s.load != state::loading::in_progress; });
        if (s.load == state::loading::failed)
            return;
    }

    const short_message_bytes message = unpack_short_message(short_message);
    const int channel = message.bytes[0] & 0x0F;
    const int first = message.bytes[1] & 0x7F;
    const int second = message.bytes[2] & 0x7F;
    switch (message.bytes[0] & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(s.synth, channel, first);
        break;
    case 0x90:
        fluid_synth_noteon(s.synth, channel, first, second);  // velocity 0 is a note-off
        // Reading the next program's samples holds the synthesizer for some milliseconds: it
        // is asked for as this note starts and done once the note has rung out, never between
        // a program's selection and its note.
        if (second > 0 && s.next_program >= 0) {
            // The loader waits for this note to ring out: the silence before it must not count.
            s.idle.store(false, std::memory_order_release);
            s.sent_since_render.store(true, std::memory_order_release);
            {
                std::lock_guard lock(s.mutex);
                s.program_to_preload = s.next_program;
            }
            s.changed.notify_all();
            s.next_program = -1;
        }
        break;
    case 0xA0:
        fluid_synth_key_pressure(s.synth, channel, first, second);
        break;
    case 0xB0:
        fluid_synth_cc(s.synth, channel, first, second);
        break;
    case 0xC0:
        fluid_synth_program_change(s.synth, channel, first);
        if (channel != PERCUSSION_CHANNEL)
            s.next_program = (first + 1) % PROGRAM_COUNT;
        break;
    case 0xD0:
        fluid_synth_channel_pressure(s.synth, channel, first);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(s.synth, channel, first | second << 7);
        break;
    default:
        return;
    }
    // Not idle from now until the audio thread has rendered this and found silence again, so
    // that closing right after a message still lets it be heard.
    s.idle.store(false, std::memory_order_release);
    s.sent_since_render.store(true, std::memory_order_release);
    if (s.pulse)
        s.pulse->wake();
}

std::string builtin_synth::preset_name(int channel, int bank_msb, int program)
{
    state& s = *state_;
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.load != state::loading::in_progress; });
    }
    // Banks as FluidSynth selects them by default (GS): the drum channel plays the drum kits
    // whatever Bank Select says, every other channel the bank that the MSB names.
    const int bank = channel == PERCUSSION_CHANNEL ? PERCUSSION_BANK : std::max(bank_msb, MELODIC_BANK);
    fluid_sfont_t* soundfont =
        s.soundfont_id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(s.synth, s.soundfont_id);
    fluid_preset_t* preset = soundfont == nullptr ? nullptr : fluid_sfont_get_preset(soundfont, bank, program);
    return preset == nullptr ? "(empty)" : fluid_preset_get_name(preset);
}

void builtin_synth::render(std::span<float> left, std::span<float> right)
{
    float* outputs[2] = {left.data(), right.data()};
    render_period(state_.get(), static_cast<int>(left.size()), 0, nullptr, 2, outputs);
}
