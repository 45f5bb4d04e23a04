#include "tone_stepper.h"

#include "midi/short_message.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "stepper_constants.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int run_tone_stepper()
{
    int tone_number = 0;
    midi_out_handle h = midi_out_open();
    // Each line is flushed as it is written, so that a reader on a pipe sees it when it
    // happens and nothing is left in the buffer if the program is ended from outside. When a
    // line cannot be written (the reader has gone, the disk is full), the run ends before
    // anything more sounds.
    int output_error = 0;
    std::printf("push any key,quit->q \n");
    if (std::fflush(stdout) != 0)
        output_error = errno;

    while (output_error == 0) {
        const int key = read_key();
        if (key == QUIT_KEY || key == KEY_READ_FAILED)
            break;

        std::printf("tone no %d \n", tone_number);
        if (std::fflush(stdout) != 0) {
            output_error = errno;
            break;
        }
        midi_out_short_msg(h, tone_select(tone_number));
        // A data byte holds programs 0 to 127 only: after the last program comes the first again.
        tone_number = (tone_number + 1) % PROGRAM_COUNT;
        midi_out_short_msg(h, NOTE_START);

        // Any code releases the note, q and a failed read included.
        const int release_key = read_key();
        midi_out_short_msg(h, NOTE_RELEASE);
        if (release_key == KEY_READ_FAILED)
            break;
    }

    midi_out_reset(h);
    midi_out_close(h);
    if (output_error != 0) {
        std::fprintf(stderr, "tonestep: cannot write to standard output: %s; keep its reader open until tonestep ends\n",
                     std::strerror(output_error));
        return 1;
    }
    return key_input_exit_status();
}
