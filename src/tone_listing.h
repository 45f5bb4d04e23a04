#pragma once

#include "tone_settings.h"
#include "tone_stepper.h"

#include <optional>

// The tones a walk through every tone reaches, found before any device is opened: for --tones,
// which lists them and sounds nothing, and for --only, which ends a run that would walk none
// before anything is opened.

// The walk with these settings, in its order, from the tone it starts at (-b, -f) round to the
// one before; with the played settings (see played_settings) in `played`. nullopt when there is
// none, which one line has said; `option` is the option that asked, named in that line.
std::optional<tone_list> walk_before_opening(const tone_settings& given, const tone_source& source,
                                             const char* option, tone_settings& played);

// --tones: each tone of the walk on a line of its own on standard output: the options that play
// it after the run's own, as a mark gives them (-b, -f, -c), a tab, and its name as text.
// Returns the exit status: 0; 1 when standard output cannot be written; 2 when there are no tones.
int list_walk(const tone_settings& given, const tone_source& source);
