#include "platform/linux/synth/builtin_synth.h"

#include "platform/linux/audio/alsa_audio_output.h"
#include "platform/linux/audio/jack_audio_output.h"
#include "platform/linux/audio/pulse_output.h"
#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/midi_inputs/jack_keyboard_ports.h"
#include "platform/linux/synth/soundfont_tones.h"
#include "platform/posix/regular_file.h"
#include "printable_text.h"
#include "tell_user.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Closing lets a release tail ring out, but not for longer than this, so that the program ends
// within a second of being asked to.
constexpr auto LONGEST_TAIL_AT_CLOSE = std::chrono::milliseconds(500);
// An audio output that has asked for no sound for this long has stopped (a server stopped, or a
// stream never played): closing does not wait on it. Longer than any period it is set to.
constexpr auto STALLED_OUTPUT = std::chrono::milliseconds(150);
// The JACK MIDI input a keyboard plays the synthesizer through, on its client.
constexpr const char* KEYBOARD_PORT_NAME = "keyboard";
// How often the keyboard's connection is looked at: soon enough after an unplugging for its
// notes to stop as the hand leaves the keys, seldom enough to cost nothing while waiting.
constexpr auto KEYBOARD_GONE_LOOK = std::chrono::milliseconds(50);

std::vector<soundfont_preset> presets_of(const soundfont_file& file)
{
    std::vector<soundfont_preset> presets;
    for (const soundfont_file::preset_header& preset : file.presets())
        presets.push_back({preset.bank, preset.program, preset.name});
    return presets;
}

}  // namespace

builtin_synth::builtin_synth(std::unique_ptr<soundfont_loading> loading, std::unique_ptr<audio_output> output)
    : loading_(std::move(loading)), output_(std::move(output))
{
}

std::unique_ptr<soundfont_loading> builtin_synth::start_loading(std::vector<std::filesystem::path> soundfonts,
                                                                soundfont_check checked)
{
    if (soundfonts.empty())
        return nullptr;
    // While a library opens, no other thread can be made: the one JACK's calls need is made now.
    prepare_jack_calls();
    return soundfont_loading::start(std::move(soundfonts), std::move(checked));
}

builtin_synth::opened builtin_synth::open_with_audio(jack_client_handle jack_client,
                                                     std::unique_ptr<soundfont_loading> loading, bool chosen_by_user)
{
    if (!loading)
        return {nullptr, open_failure::no_soundfont};
    loading->tell_when_none_loads(chosen_by_user);
    const audio_source source = loading->renderer().as_audio_source();
    std::unique_ptr<audio_output> output;
    if (jack_client)
        output = open_jack_audio_output(std::move(jack_client), source);
    if (output) {
        loading->set_sample_rate(output->sample_rate());
    } else {
        // Known before the desktop's outputs open, so that the synthesizer is made meanwhile.
        loading->set_sample_rate(DESKTOP_SAMPLE_RATE);
        bool not_answering = false;
        output = open_pulseaudio_output(source, not_answering);
        if (!output && not_answering)
            return {nullptr, open_failure::audio_server_not_answering};
        if (!output)
            output = open_alsa_audio_output(source);
        if (!output)
            return {nullptr, open_failure::no_audio_output};
    }
    return {std::unique_ptr<builtin_synth>(new builtin_synth(std::move(loading), std::move(output))),
            open_failure::none};
}

tone_list builtin_synth::tones_without_playing(const std::vector<std::filesystem::path>& soundfonts,
                                              const soundfont_check& checked, bank_select_style style)
{
    for (const std::filesystem::path& path : soundfonts) {
        const bool was_checked = checked.file && checked.file->path() == path;
        std::shared_ptr<const soundfont_file> file = was_checked ? checked.read : nullptr;
        auto why = was_checked && !file ? soundfont_file::open_result::not_readable_here
                                        : soundfont_file::open_result::opened;
        if (!was_checked) {
            std::string problem;
            if (auto opened = regular_file::open(path, problem))
                file = soundfont_file::open(opened, why);
            else
                why = soundfont_file::open_result::cannot_read;
        }
        if (file)
            return soundfont_tones(presets_of(*file), style);
        if (why != soundfont_file::open_result::not_readable_here)
            continue;
        // Another format, which only FluidSynth's loaders know the presets of: loaded as the
        // synthesizer would load it, from the file as checked.
        auto loading = soundfont_loading::start({path}, was_checked ? checked : soundfont_check{}, DESKTOP_SAMPLE_RATE);
        if (!loading->wait_until_playing())
            continue;
        builtin_synth offline(std::move(loading), nullptr);
        offline.bank_style_ = style;
        return offline.tones();
    }
    return {};
}

std::unique_ptr<builtin_synth> builtin_synth::open_offline(const std::filesystem::path& soundfont, double sample_rate)
{
    auto loading = soundfont_loading::start({soundfont}, {}, sample_rate);
    if (!loading->wait_until_playing())
        return nullptr;
    return std::unique_ptr<builtin_synth>(new builtin_synth(std::move(loading), nullptr));
}

builtin_synth::~builtin_synth()
{
    if (!output_)
        return;
    // Nothing may read the keyboard into a synthesizer that has gone.
    stop_thru();
    using std::chrono::steady_clock;
    synth_renderer& renderer = loading_->renderer();
    const auto deadline = steady_clock::now() + LONGEST_TAIL_AT_CLOSE;
    std::uint64_t periods = renderer.periods_rendered();
    auto last_period = steady_clock::now();
    bool stalled = false;
    while (!renderer.has_rung_out() && !output_->server_gone() && !stalled && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (const std::uint64_t now = renderer.periods_rendered(); now != periods) {
            periods = now;
            last_period = steady_clock::now();
        }
        stalled = steady_clock::now() - last_period > STALLED_OUTPUT;
    }
    if (stalled)
        output_->note_stalled();
    output_.reset();
}

void builtin_synth::suspend()
{
    if (!output_)
        return;
    if (thru_running_ && jack_keyboard_.port() != nullptr) {
        // Deactivating drops the keyboard's connection, and the note-offs played meanwhile are
        // never read: what it holds is released now, and it is connected again on resume.
        keyboard_kept_while_stopped_.clear();
        const char** connected = jack_port_get_connections(jack_keyboard_.port());
        for (const char** other = connected; other != nullptr && *other != nullptr; ++other)
            keyboard_kept_while_stopped_.emplace_back(*other);
        jack_free(connected);
        jack_keyboard_.stop_reading();
        output_->set_cycle_start(nullptr);
        {
            synth_keyboard_queue& calls = loading_->calls();
            std::lock_guard calling(calls.calls());
            calls.give_queued([this](std::uint32_t word) { give_to_fluid(word); });
            thru_->release_held([this](std::uint32_t word) { give_to_fluid(word); });
        }
        loading_->renderer().note_sent();
    }
    output_->suspend();
}

void builtin_synth::resume()
{
    if (!output_)
        return;
    output_->resume();
    if (thru_running_ && jack_keyboard_.port() != nullptr) {
        jack_client_t* client = output_->jack_client();
        for (const std::string& theirs : keyboard_kept_while_stopped_)
            jack_connect(client, theirs.c_str(), jack_port_name(jack_keyboard_.port()));
        jack_keyboard_.start_reading(*thru_, program_asked_);
        output_->set_cycle_start(&reading_keyboard_);
    }
}

bool builtin_synth::give_to_fluid(std::uint32_t short_message)
{
    const fluidsynth_functions& fluid = loading_->fluid();
    fluid_synth_t* synth = loading_->synth();
    const short_message_bytes message = unpack_short_message(short_message);
    const int channel = message.bytes[0] & 0x0F;
    const int first = message.bytes[1] & 0x7F;
    const int second = message.bytes[2] & 0x7F;
    switch (message.bytes[0] & 0xF0) {
    case 0x80:
        fluid.fluid_synth_noteoff(synth, channel, first);
        return true;
    case 0x90:
        fluid.fluid_synth_noteon(synth, channel, first, second);  // velocity 0 is a note-off
        return true;
    case 0xA0:
        fluid.fluid_synth_key_pressure(synth, channel, first, second);
        return true;
    case 0xB0:
        fluid.fluid_synth_cc(synth, channel, first, second);
        return true;
    case 0xC0:
        fluid.fluid_synth_program_change(synth, channel, first);
        return true;
    case 0xD0:
        fluid.fluid_synth_channel_pressure(synth, channel, first);
        return true;
    case 0xE0:
        fluid.fluid_synth_pitch_bend(synth, channel, first | second << 7);
        return true;
    default:
        return false;
    }
}

void builtin_synth::send(std::uint32_t short_message)
{
    // Only a key pressed within the first moments after start can find the SoundFont still
    // loading.
    if (!loading_->wait_until_playing())
        return;

    const short_message_bytes message = unpack_short_message(short_message);
    const int status = message.bytes[0] & 0xF0;
    const int channel = message.bytes[0] & 0x0F;
    const int first = message.bytes[1] & 0x7F;
    const int second = message.bytes[2] & 0x7F;
    // A keyboard may play any key of the tone at once: all of it is read before it is selected,
    // outside FluidSynth, so that neither the keyboard's notes nor the audio thread wait on the disk.
    if (status == 0xC0 && thru_running_.load())
        loading_->prepare_every_key(selected_bank(bank_style_, channel, bank_msb_[channel], bank_lsb_[channel]), first);
    bool given = false;
    {
        synth_keyboard_queue& calls = loading_->calls();
        std::lock_guard calling(calls.calls());
        // What the keyboard played before this message, and has not been given yet, goes first.
        calls.give_queued([this](std::uint32_t word) { give_to_fluid(word); });
        given = give_to_fluid(short_message);
    }
    if (!given)
        return;
    switch (status) {
    case 0x90:
        // The next program's samples, for this note, are read while it sounds.
        if (second > 0 && next_program_ >= 0) {
            const int bank = selected_bank(bank_style_, channel, bank_msb_[channel], bank_lsb_[channel]);
            // The silence before this note must not count as its having rung out.
            loading_->renderer().note_sent();
            loading_->read_ahead(bank, next_program_, first, second);
            next_program_ = -1;
        }
        break;
    case 0xB0:
        if (first == BANK_SELECT_MSB)
            bank_msb_[channel] = second;
        else if (first == BANK_SELECT_LSB)
            bank_lsb_[channel] = second;
        break;
    case 0xC0:
        next_program_ = (first + 1) % PROGRAM_COUNT;
        break;
    default:
        break;
    }
    loading_->renderer().note_sent();
    if (output_)
        output_->wake(status == 0x90 && second > 0);
}

std::optional<std::string> builtin_synth::program_name(int channel, int bank_msb, int bank_lsb, int program)
{
    const auto [reached, file] = loading_->wait_until_named();
    const int bank = selected_bank(bank_style_, channel, bank_msb, bank_lsb);
    if (file) {
        const soundfont_file::preset_header* preset = file->find_preset(bank, program);
        return preset == nullptr ? "(empty)" : preset->name;
    }
    if (reached == soundfont_loading::stage::failed || loading_->soundfont_id() == FLUID_FAILED)
        return "(empty)";
    const fluidsynth_functions& fluid = loading_->fluid();
    std::lock_guard calling(loading_->calls().calls());
    fluid_sfont_t* soundfont = fluid.fluid_synth_get_sfont_by_id(loading_->synth(), loading_->soundfont_id());
    fluid_preset_t* preset = soundfont == nullptr ? nullptr : fluid.fluid_sfont_get_preset(soundfont, bank, program);
    return preset == nullptr ? "(empty)" : fluid.fluid_preset_get_name(preset);
}

void builtin_synth::send_system_exclusive(const std::vector<std::uint8_t>& message)
{
    // FluidSynth takes the message without its first and last bytes, F0 and F7.
    if (message.size() < 3 || message.front() != 0xF0 || message.back() != 0xF7)
        return;
    if (!loading_->wait_until_playing())
        return;
    const std::vector<char> body(message.begin() + 1, message.end() - 1);
    {
        synth_keyboard_queue& calls = loading_->calls();
        std::lock_guard calling(calls.calls());
        calls.give_queued([this](std::uint32_t word) { give_to_fluid(word); });
        loading_->fluid().fluid_synth_sysex(loading_->synth(), body.data(), static_cast<int>(body.size()), nullptr,
                                            nullptr, nullptr, 0);
    }
    if (const auto style = style_after(message)) {
        // FluidSynth has reset every channel, their Bank Select with them.
        bank_style_ = *style;
        std::fill(std::begin(bank_msb_), std::end(bank_msb_), -1);
        std::fill(std::begin(bank_lsb_), std::end(bank_lsb_), -1);
    }
}

tone_list builtin_synth::tones()
{
    const auto [reached, file] = loading_->wait_until_named();
    std::vector<soundfont_preset> presets;
    if (file) {
        presets = presets_of(*file);
    } else if (reached != soundfont_loading::stage::failed && loading_->wait_until_playing() &&
               loading_->soundfont_id() != FLUID_FAILED) {
        // A SoundFont that FluidSynth's own loader reads: its presets, not their samples.
        const fluidsynth_functions& fluid = loading_->fluid();
        std::lock_guard calling(loading_->calls().calls());
        fluid_sfont_t* soundfont = fluid.fluid_synth_get_sfont_by_id(loading_->synth(), loading_->soundfont_id());
        if (soundfont != nullptr) {
            fluid.fluid_sfont_iteration_start(soundfont);
            while (fluid_preset_t* preset = fluid.fluid_sfont_iteration_next(soundfont))
                presets.push_back(
                    {fluid.fluid_preset_get_banknum(preset), fluid.fluid_preset_get_num(preset),
                     fluid.fluid_preset_get_name(preset)});
        }
    }
    return soundfont_tones(std::move(presets), bank_style_);
}

void builtin_synth::render(std::span<float> left, std::span<float> right)
{
    loading_->renderer().render(static_cast<int>(left.size()), left.data(), right.data());
}

bool builtin_synth::queue_from_keyboard(void* self, jack_nframes_t /*frame*/, std::uint32_t word)
{
    return static_cast<builtin_synth*>(self)->loading_->calls().push(word);
}

void builtin_synth::give_keyboard_if_free()
{
    bool given = false;
    loading_->calls().give_queued_if_free([&](std::uint32_t word) { given = give_to_fluid(word) || given; });
    if (given)
        loading_->renderer().note_sent();
}

void builtin_synth::read_keyboard_cycle(void* self, std::uint32_t frames)
{
    auto& synth = *static_cast<builtin_synth*>(self);
    // A keyboard disconnected (unplugged, its client ended) leaves nothing sounding: what it
    // held is released in this cycle.
    if (synth.keyboard_disconnected_.exchange(false)) {
        if (synth.thru_->holds_any())
            synth.keyboard_gone_while_held_.store(true);
        synth.jack_keyboard_.release_held_in_next_cycle();
    }
    synth.jack_keyboard_.read_cycle(frames, {&synth, &builtin_synth::queue_from_keyboard});
    // FluidSynth takes events at the start of the cycle it renders next, as its own player
    // gives them: every event of the cycle sounds from the cycle's first frame.
    synth.give_keyboard_if_free();
}

bool builtin_synth::start_jack_thru(const std::string& input)
{
    jack_client_t* client = output_->jack_client();
    if (jack_keyboard_.port() == nullptr && !jack_keyboard_.register_port(client, KEYBOARD_PORT_NAME)) {
        tell_user("the JACK server refused tonestep a MIDI input port; the run goes on without --thru");
        return false;
    }
    thru_running_ = true;
    jack_keyboard_.start_reading(*thru_, program_asked_);
    output_->set_cycle_start(&reading_keyboard_);
    const std::string ours = printable(jack_keyboard_.full_name());
    const std::vector<keyboard_port> ports = jack_keyboard_ports(client);
    const std::optional<std::size_t> chosen = keyboard_port_named(ports, input);
    if (chosen) {
        const std::string theirs = ports[*chosen].address;
        const std::string full_name = jack_keyboard_.full_name();
        int connected = -1;
        const bool answered = call_within_limit(
            [&connected, client, theirs, full_name] {
                connected = jack_connect(client, theirs.c_str(), full_name.c_str());
            },
            JACK_OPEN_LIMIT);
        if (answered && (connected == 0 || connected == EEXIST))
            keyboard_connected_by_us_ = theirs;
        else
            tell_user("JACK did not connect %s to tonestep; connect it with: jack_connect %s %s",
                      printable(theirs).c_str(), printable(theirs).c_str(), ours.c_str());
    } else if (input.empty()) {
        tell_user("no MIDI keyboard found on JACK (no physical MIDI capture port); connect one with: "
                  "jack_connect KEYBOARD %s",
                  ours.c_str());
    } else {
        tell_user("no MIDI input %s on JACK (tonestep --inputs lists them); connect one with: "
                  "jack_connect KEYBOARD %s",
                  printable(input).c_str(), ours.c_str());
    }
    // Looked at outside the process thread, where asking for the port's connections may lock
    // (PipeWire's libjack does), and told from there, since standard error may block.
    watching_keyboard_ = std::thread([this, ours, theirs = printable(keyboard_connected_by_us_)] {
        bool was_connected = false;
        while (thru_running_.load()) {
            std::this_thread::sleep_for(KEYBOARD_GONE_LOOK);
            // A server that has gone may have taken the port with it.
            if (output_->server_gone())
                return;
            const bool connected = jack_port_connected(jack_keyboard_.port()) > 0;
            if (was_connected && !connected)
                keyboard_disconnected_.store(true);
            was_connected = connected;
            if (!keyboard_gone_while_held_.exchange(false))
                continue;
            if (theirs.empty())
                tell_user("a keyboard was disconnected from %s; what it held was released; the run goes on",
                          ours.c_str());
            else
                tell_user("the keyboard %s was disconnected (unplugged, its program ended, or the connection was "
                          "removed); what it held was released; connect it again with: jack_connect %s %s",
                          theirs.c_str(), theirs.c_str(), ours.c_str());
        }
    });
    return true;
}

bool builtin_synth::start_thru(keyboard_thru& thru, const std::string& input, void (*program_asked)(int))
{
    if (!output_ || thru_ != nullptr || !loading_->wait_until_playing())
        return false;
    thru_ = &thru;
    program_asked_ = program_asked;
    const bool started = output_->jack_client() != nullptr ? start_jack_thru(input) : start_sequencer_thru(input);
    if (!started) {
        thru_ = nullptr;
        return false;
    }
    // Not waited for: the stepper's first tone reads its own before it is selected.
    reading_first_preset_ = std::thread([this] { loading_->prepare_every_key(MELODIC_BANK, 0); });
    return true;
}

bool builtin_synth::start_sequencer_thru(const std::string& input)
{
    keyboard_seq_ = open_alsa_sequencer("tonestep");
    if (!keyboard_seq_) {
        tell_user("no MIDI input can be made beside the built-in synthesizer: there is no ALSA sequencer, and its "
                  "sound does not go through JACK; the run goes on without --thru");
        return false;
    }
    thru_running_ = true;
    sequencer_keyboard_ = alsa_keyboard_input::start(
        keyboard_seq_.get(), *thru_, input, [this](std::uint32_t word) { send_from_sequencer(word); },
        program_asked_);
    if (!sequencer_keyboard_) {
        thru_running_ = false;
        keyboard_seq_.reset();
        return false;
    }
    return true;
}

void builtin_synth::send_from_sequencer(std::uint32_t short_message)
{
    const short_message_bytes message = unpack_short_message(short_message);
    {
        std::lock_guard calling(loading_->calls().calls());
        if (!give_to_fluid(short_message))
            return;
    }
    loading_->renderer().note_sent();
    output_->wake((message.bytes[0] & 0xF0) == 0x90 && (message.bytes[2] & 0x7F) > 0);
}

void builtin_synth::stop_thru()
{
    if (!thru_running_)
        return;
    if (sequencer_keyboard_) {
        // Stops its thread, then releases what the keyboard holds through send_from_sequencer.
        sequencer_keyboard_->stop();
        sequencer_keyboard_.reset();
        keyboard_seq_.reset();
    }
    // Once no cycle reads the keyboard, what it holds is released, after what it sent before.
    jack_keyboard_.stop_reading();
    output_->set_cycle_start(nullptr);
    thru_running_ = false;
    if (watching_keyboard_.joinable())
        watching_keyboard_.join();
    {
        synth_keyboard_queue& calls = loading_->calls();
        std::lock_guard calling(calls.calls());
        calls.give_queued([this](std::uint32_t word) { give_to_fluid(word); });
        thru_->release_held([this](std::uint32_t word) { give_to_fluid(word); });
    }
    loading_->renderer().note_sent();
    output_->wake(false);
    if (reading_first_preset_.joinable())
        reading_first_preset_.join();
    if (const std::uint64_t lost = jack_keyboard_.take_lost(); lost > 0)
        tell_user("%llu messages from the keyboard were lost: they came faster than the built-in synthesizer "
                  "took them",
                  static_cast<unsigned long long>(lost));
    thru_ = nullptr;
}
