#include "command_line.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "tone_stepper.h"

int main(int argc, char* argv[])
{
    prepare_key_input();
    const command_line asked = parse_command_line(argc, argv);
    if (asked.exit_status)
        return *asked.exit_status;
    // A device that is not there ends the run before anything is opened: a person who asks for
    // one instrument must not hear another.
    if (!midi_out_choose(asked.device))
        return 2;
    if (asked.list)
        return midi_out_list();
    return run_tone_stepper(asked.settings);
}
