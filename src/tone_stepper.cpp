#include "tone_stepper.h"

#include "midi/general_midi_names.h"
#include "midi/short_message.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "printable_text.h"
#include "standard_output.h"
#include "stepper_constants.h"

#include <cstdio>
#include <string>

namespace {

// What follows the number on a tone line: the device's own name for the program when it knows
// one, the General MIDI name for the first bank of a melodic channel, and nothing elsewhere,
// where a General MIDI name would be wrong. The device's name is whatever its maker (or a
// SoundFont's) wrote: it is printed as text, never as the terminal's commands.
std::string tone_name(midi_out_handle h, const tone_settings& settings, int program)
{
    if (!settings.names)
        return "";
    if (auto own = midi_out_program_name(h, settings.channel, settings.bank_msb, program))
        return printable(*own);
    const bool first_bank = settings.bank_msb <= 0 && settings.bank_lsb <= 0;
    if (first_bank && settings.channel != PERCUSSION_CHANNEL)
        return std::string(general_midi_program_name(program));
    return "";
}

}  // namespace

int run_tone_stepper(const tone_settings& settings)
{
    int tone_number = settings.first_program;
    midi_out_handle h = midi_out_open();
    // A person who asked for one instrument and cannot have it is told so (the platform has
    // said why in one line) and hears nothing else: no prompt, no tones in silence.
    if (h == nullptr && settings.device_named)
        return 1;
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

        std::printf("tone no %d %s\n", tone_number, tone_name(h, settings, tone_number).c_str());
        output_error = flush_standard_output();
        if (output_error != 0)
            break;
        if (settings.bank_msb >= 0)
            midi_out_short_msg(h, control_change(settings.channel, BANK_SELECT_MSB, settings.bank_msb));
        if (settings.bank_lsb >= 0)
            midi_out_short_msg(h, control_change(settings.channel, BANK_SELECT_LSB, settings.bank_lsb));
        midi_out_short_msg(h, program_change(settings.channel, tone_number));
        // A data byte holds programs 0 to 127 only: after the last program comes the first again.
        tone_number = (tone_number + 1) % PROGRAM_COUNT;
        midi_out_short_msg(h, note_on(settings.channel, settings.note, settings.velocity));

        // Any code releases the note, q and a failed read included.
        const int release_key = read_key();
        midi_out_short_msg(h, note_on(settings.channel, settings.note, 0));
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
