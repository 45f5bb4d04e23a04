// A keyboard played through on Windows: until winmm's MIDI input is read here, --thru says so
// in one line and the run goes on without it.

#include "platform/midi_thru.h"

#include "tell_user.h"

int midi_in_list(const std::string& /*input*/)
{
    tell_user("no MIDI input can be read on Windows by this build of tonestep");
    return 0;
}

bool midi_thru_start(midi_out_handle h, const std::string& /*input*/, bool /*programs_wake_keys*/)
{
    if (h != nullptr)
        tell_user("no MIDI keyboard can be played through on Windows by this build (--thru); the run goes on "
                  "without one");
    return false;
}

void midi_thru_sound_on(midi_out_handle /*h*/, int /*channel*/) {}

std::optional<int> midi_thru_program_asked(midi_out_handle /*h*/)
{
    return std::nullopt;
}

void midi_thru_stop(midi_out_handle /*h*/) {}
