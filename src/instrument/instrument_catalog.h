#pragma once

#include "instrument.h"

#include <optional>
#include <string>
#include <vector>

// Where instrument documents are found, and which one a name or a device means.

// The folders looked in, in order: Ardour's patch-file folders (every installed version),
// $XDG_DATA_HOME/tonestep/instruments (or ~/.local/share/...), /usr/share/tonestep/instruments,
// and vmpk's folder of Cakewalk files.
std::vector<std::string> instrument_folders();

// Every instrument those folders describe, one entry per model, sorted by maker and model.
// Kept in an index under $XDG_CACHE_HOME/tonestep, made again when a file in them changes, so
// that a start does not read every document.
std::vector<instrument_entry> installed_instruments();

// The entries whose maker and model, or model alone, match `name` ignoring case and every
// character that is not a letter or a digit ("sc-88pro", "jv 1080", "Roland SC-88 Pro").
// An entry whose words equal the name's wins over those that only contain it.
std::vector<instrument_entry> instruments_matching(const std::vector<instrument_entry>& entries,
                                                   const std::string& name);

// What a device's own name (an ALSA client or port, a JACK port) says of its model.
struct device_model_match {
    std::optional<instrument_entry> entry;  // the one model it names
    std::vector<instrument_entry> rivals;   // when it names several, none of which holds the others
};
// A model matches when the device name holds it as a whole word (or words), ignoring case and
// punctuation; of two matches where one model holds the other ("SC-88 Pro", "SC-88"), the
// longer is meant. A model of digits alone never matches: too many devices carry numbers.
device_model_match model_named_by_device(const std::vector<instrument_entry>& entries,
                                         const std::string& device_name);
