#include "tone_stepper.h"

#include "midi/general_midi_names.h"
#include "midi/short_message.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "printable_text.h"
#include "standard_output.h"
#include "stepper_constants.h"
#include "tell_user.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using std::chrono::steady_clock;

// What follows the number on a tone line of one bank: the instrument's name for the program
// on this channel when a document describes the instrument (nothing where it names none), else
// the device's own name when it knows one, the General MIDI name for the first bank of a
// melodic channel, and nothing elsewhere, where a General MIDI name would be wrong. Names are
// whatever their makers wrote: they are printed as text, never as the terminal's commands.
std::string tone_name(midi_out_handle h, const tone_settings& settings, const tone_list* instrument_tones,
                      bool instrument_known, int program)
{
    if (!settings.names)
        return "";
    if (instrument_known) {
        const named_tone* tone = instrument_tones == nullptr
                                     ? nullptr
                                     : find_tone(*instrument_tones, settings.bank_msb, settings.bank_lsb, program);
        return tone == nullptr ? "" : printable(tone->name);
    }
    if (auto own = midi_out_program_name(h, settings.channel, settings.bank_msb, settings.bank_lsb, program))
        return printable(*own);
    const bool first_bank = settings.bank_msb <= 0 && settings.bank_lsb <= 0;
    if (first_bank && settings.channel != PERCUSSION_CHANNEL)
        return std::string(general_midi_program_name(program));
    return "";
}

// What follows the number on a tone line of a walk through every tone: the bank it is in, the
// channel it sounds on when that is not the run's, and its name.
std::string walked_tone_description(const named_tone& tone, const tone_settings& settings)
{
    if (!settings.names)
        return "";
    std::string description;
    if (tone.bank_msb >= 0 || tone.bank_lsb >= 0) {
        description += "bank " + (tone.bank_msb >= 0 ? std::to_string(tone.bank_msb) : std::string("-"));
        if (tone.bank_lsb >= 0)
            description += ":" + std::to_string(tone.bank_lsb);
        description += " ";
    }
    if (tone.channel >= 0 && tone.channel != settings.channel)
        description += "channel " + std::to_string(tone.channel + 1) + " ";
    return description + printable(tone.name);
}

// Where a walk begins: the first tone in the bank asked for (-b), if any, from the program
// asked for (-f) on; the walk's first tone when none is.
std::size_t first_walked_tone(const tone_list& walk, const tone_settings& settings)
{
    for (std::size_t i = 0; i < walk.size(); ++i) {
        const named_tone& tone = walk[i];
        const bool in_bank = (settings.bank_msb < 0 || tone.bank_msb == settings.bank_msb) &&
                             (settings.bank_lsb < 0 || tone.bank_lsb == settings.bank_lsb);
        if (in_bank && tone.program >= settings.first_program)
            return i;
    }
    return 0;
}

// The tones of a walk through every tone, or why there are none, said in one line.
std::optional<tone_list> tones_to_walk(midi_out_handle h, const tone_settings& settings,
                                       const std::optional<instrument>& known)
{
    if (known) {
        const auto& tones = known->channel_tones[static_cast<std::size_t>(settings.channel)];
        if (tones != nullptr && !tones->empty())
            return *tones;
        tell_user("%s names no tones on channel %d; choose a channel it plays with -c",
                  printable(instrument_name(known->maker, known->model)).c_str(), settings.channel + 1);
        return std::nullopt;
    }
    tone_list tones = midi_out_tones(h);
    if (!tones.empty())
        return tones;
    tell_user("--all needs to know the device's tones: name its instrument with -i (see 'tonestep --instruments'), "
              "or play the built-in synthesizer");
    return std::nullopt;
}

}  // namespace

int run_tone_stepper(const tone_settings& settings, const tone_source& source)
{
    midi_out_handle h = midi_out_open();
    // A person who asked for one instrument and cannot have it is told so (the platform has
    // said why in one line) and hears nothing else: no prompt, no tones in silence.
    if (h == nullptr && (settings.device_named || settings.all_tones))
        return 1;

    // An instrument put into a mode must be given the time to get there before it hears a tone.
    // The mode goes first, since a device that knows its tones may reach others in it.
    steady_clock::time_point mode_settled;
    if (settings.mode) {
        midi_out_system_exclusive(h, system_mode_message(*settings.mode));
        mode_settled = steady_clock::now() + SYSTEM_MODE_SETTLING_TIME;
    }

    // A device with no name of its own, such as the built-in synthesizer, names no instrument, and
    // the installed documents are not looked through for it.
    std::optional<instrument> known = source.named;
    const std::string device_name = midi_out_device_name(h);
    if (!known && source.named_by_device && !device_name.empty())
        known = source.named_by_device(device_name);
    const tone_list* instrument_tones =
        known ? known->channel_tones[static_cast<std::size_t>(settings.channel)].get() : nullptr;

    tone_list walk;
    if (settings.all_tones) {
        auto tones = tones_to_walk(h, settings, known);
        if (!tones) {
            midi_out_close(h);
            return 2;
        }
        walk = std::move(*tones);
    }
    std::size_t walk_position = settings.all_tones ? first_walked_tone(walk, settings) : 0;

    int tone_number = settings.first_program;
    // Each line is flushed as it is written, so that a reader on a pipe sees it when it
    // happens and nothing is left in the buffer if the program is ended from outside. When a
    // line cannot be written (the reader has gone, the disk is full), the run ends before
    // anything more sounds.
    std::printf("push any key,quit->q \n");
    int output_error = flush_standard_output();

    while (output_error == 0) {
        const int key = read_key();
        if (key == QUIT_KEY || key == KEY_READ_FAILED)
            break;

        named_tone tone{settings.bank_msb, settings.bank_lsb, tone_number, settings.channel, ""};
        std::string description;
        if (settings.all_tones) {
            tone = walk[walk_position];
            description = walked_tone_description(tone, settings);
            // After the last tone comes the first again.
            walk_position = (walk_position + 1) % walk.size();
        } else {
            description = tone_name(h, settings, instrument_tones, known.has_value(), tone_number);
            // A data byte holds programs 0 to 127 only: after the last program comes the first again.
            tone_number = (tone_number + 1) % PROGRAM_COUNT;
        }
        const int channel = tone.channel >= 0 ? tone.channel : settings.channel;

        std::printf("tone no %d %s\n", tone.program, description.c_str());
        output_error = flush_standard_output();
        if (output_error != 0)
            break;
        if (settings.mode)
            std::this_thread::sleep_until(mode_settled);
        if (tone.bank_msb >= 0)
            midi_out_short_msg(h, control_change(channel, BANK_SELECT_MSB, tone.bank_msb));
        if (tone.bank_lsb >= 0)
            midi_out_short_msg(h, control_change(channel, BANK_SELECT_LSB, tone.bank_lsb));
        midi_out_short_msg(h, program_change(channel, tone.program));
        midi_out_short_msg(h, note_on(channel, settings.note, settings.velocity));

        // Any code releases the note, q and a failed read included.
        const int release_key = read_key();
        midi_out_short_msg(h, note_on(channel, settings.note, 0));
        if (release_key == KEY_READ_FAILED)
            break;
    }

    midi_out_reset(h);
    midi_out_close(h);
    if (output_error != 0) {
        tell_output_error(output_error);
        return 1;
    }
    return key_input_exit_status();
}
