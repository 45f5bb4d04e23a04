#pragma once

#include "instrument.h"

#include <optional>
#include <string>
#include <vector>

// Which instrument a name that a person types, or a device's own name, means: names compared
// ignoring case and every character that is not a letter or a digit.

// The entries whose maker and model, or model alone, match `name` ignoring case and every
// character that is not a letter or a digit ("sc-88pro", "jv 1080", "Roland SC-88 Pro").
// Entries whose model, or maker and model, equal the name win over those that only contain it.
std::vector<instrument_entry> instruments_matching(const std::vector<instrument_entry>& entries,
                                                   const std::string& name);

// What a device's own name (an ALSA client or port, a JACK port) says of its model.
struct device_model_match {
    std::optional<instrument_entry> entry;  // the one model it names
    std::vector<instrument_entry> rivals;   // when it names several, none of which holds the others
};
// A model matches when the device name holds it as a whole word (or words), ignoring case and
// punctuation; of two matches where one model holds the other ("SC-88 Pro", "SC-88"), the
// longer is meant. A model of digits alone never matches: too many devices carry numbers; nor
// does one made only of words that any device's name may carry ("Generic", "MIDI", "USB").
device_model_match model_named_by_device(const std::vector<instrument_entry>& entries,
                                         const std::string& device_name);
