#include "platform/linux/synth/builtin_synth.h"

#include "platform/linux/audio/alsa_audio_output.h"
#include "platform/linux/audio/jack_audio_output.h"
#include "platform/linux/audio/pulse_output.h"
#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/synth/soundfont_tones.h"
#include "platform/posix/regular_file.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Closing lets a release tail ring out, but not for longer than this, so that the program ends
// within a second of being asked to.
constexpr auto LONGEST_TAIL_AT_CLOSE = std::chrono::milliseconds(500);
// An audio output that has asked for no sound for this long has stopped (a server stopped, or a
// stream never played): closing does not wait on it. Longer than any period it is set to.
constexpr auto STALLED_OUTPUT = std::chrono::milliseconds(150);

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
    if (output_)
        output_->suspend();
}

void builtin_synth::resume()
{
    if (output_)
        output_->resume();
}

void builtin_synth::send(std::uint32_t short_message)
{
    // Only a key pressed within the first moments after start can find the SoundFont still
    // loading.
    if (!loading_->wait_until_playing())
        return;

    const fluidsynth_functions& fluid = loading_->fluid();
    fluid_synth_t* synth = loading_->synth();
    const short_message_bytes message = unpack_short_message(short_message);
    const int channel = message.bytes[0] & 0x0F;
    const int first = message.bytes[1] & 0x7F;
    const int second = message.bytes[2] & 0x7F;
    switch (message.bytes[0] & 0xF0) {
    case 0x80:
        fluid.fluid_synth_noteoff(synth, channel, first);
        break;
    case 0x90:
        fluid.fluid_synth_noteon(synth, channel, first, second);  // velocity 0 is a note-off
        // The next program's samples, for this note, are read while it sounds.
        if (second > 0 && next_program_ >= 0) {
            const int bank = selected_bank(bank_style_, channel, bank_msb_[channel], bank_lsb_[channel]);
            // The silence before this note must not count as its having rung out.
            loading_->renderer().note_sent();
            loading_->read_ahead(bank, next_program_, first, second);
            next_program_ = -1;
        }
        break;
    case 0xA0:
        fluid.fluid_synth_key_pressure(synth, channel, first, second);
        break;
    case 0xB0:
        if (first == BANK_SELECT_MSB)
            bank_msb_[channel] = second;
        else if (first == BANK_SELECT_LSB)
            bank_lsb_[channel] = second;
        fluid.fluid_synth_cc(synth, channel, first, second);
        break;
    case 0xC0:
        fluid.fluid_synth_program_change(synth, channel, first);
        next_program_ = (first + 1) % PROGRAM_COUNT;
        break;
    case 0xD0:
        fluid.fluid_synth_channel_pressure(synth, channel, first);
        break;
    case 0xE0:
        fluid.fluid_synth_pitch_bend(synth, channel, first | second << 7);
        break;
    default:
        return;
    }
    loading_->renderer().note_sent();
    if (output_)
        output_->wake((message.bytes[0] & 0xF0) == 0x90 && second > 0);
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
    loading_->fluid().fluid_synth_sysex(loading_->synth(), body.data(), static_cast<int>(body.size()), nullptr,
                                        nullptr, nullptr, 0);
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
