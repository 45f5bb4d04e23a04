#include "command_line.h"
#include "instrument/instrument_request.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "platform/midi_thru.h"
#include "tone_stepper.h"

int main(int argc, char* argv[])
{
    prepare_key_input();
    const command_line asked = parse_command_line(argc, argv);
    if (asked.exit_status)
        return *asked.exit_status;
    if (asked.list_instruments)
        return list_instruments();
    // An instrument or a device that is not there ends the run before anything is opened: a
    // person who asks for one instrument must not hear another.
    tone_source source;
    if (!asked.instrument.empty()) {
        source.named = load_requested_instrument(asked.instrument);
        if (!source.named)
            return 2;
    } else {
        source.named_by_device = instrument_named_by_device;
    }
    if (!midi_out_choose(asked.device))
        return 2;
    if (asked.list)
        return midi_out_list(instrument_note_for_device);
    if (asked.list_inputs)
        return midi_in_list(asked.settings.thru.value_or(""));
    tone_settings settings = asked.settings;
    name_marked_device_by_what_stays(settings, midi_out_lasting_device_text());
    return run_tone_stepper(settings, source);
}
