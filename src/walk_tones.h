#pragma once

#include "instrument/instrument.h"
#include "tone_settings.h"

#include <optional>
#include <string>

// The tones a walk through every tone (--all, --tones) goes through, and the settings it plays
// them with, decided before a tone sounds: the walk itself and the listing of it take them alike.

// Where a walk's tones come from, which says which of them are General MIDI's.
enum class walk_origin {
    document,   // an instrument's document, named with -i or by the device's name
    soundfont,  // the built-in synthesizer's SoundFont
};

// The settings a run plays with: as given, but for the channel of an instrument whose tones on
// the first channel all sound on another, its drum kits (a Cakewalk instrument of drums), when
// none was chosen; its tones are the ones it names there.
tone_settings played_settings(const tone_settings& given, const std::optional<instrument>& known);

// The tones of a walk through every tone with these (played) settings: the known instrument's on
// the run's channel, else the device's own (device_tones, empty for a device that does not know
// them). nullopt when there are none, which one line has said; `option` is the option that asked
// for them ("--all", "--tones"), named in that line.
std::optional<tone_list> tones_to_walk(const tone_settings& settings, const std::optional<instrument>& known,
                                       const tone_list& device_tones, const char* option);

// The General MIDI program a tone of a walk is, for the families its name is matched with, or -1.
// A SoundFont's bank 0 is General MIDI's sound set (the SoundFont format reserves it for that, and
// FluidSynth plays it so); a document may give bank 0 any tones (a JV-1080's preset bank), so of
// a document's tones only one named as General MIDI names its program is taken for it. Either way
// only a melodic tone that sends no Bank Select but 0.
int general_midi_program_of(const named_tone& tone, int run_channel, walk_origin origin);

// The tones of the walk that the settings keep, in the walk's order: with --only, those whose
// names hold its words. Every choice of a walk's tones is made here, so that they go together.
tone_list tones_kept(tone_list walk, const tone_settings& settings, walk_origin origin);

// The line that says a choice kept none of the walk's tones, for the run to end with status 2.
void tell_that_none_is_kept(const tone_settings& settings);
