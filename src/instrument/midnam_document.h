#pragma once

#include "instrument.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// MIDNAM documents (the MIDI Manufacturers Association's XML for patch names), as Ardour's
// patch files are written. Nothing in them is trusted: on any fault the readers return nullopt
// and set `problem` to one line, without the file's name, saying what is wrong.
//
// Below the device, what cannot be read (a channel's assignment, a bank, a patch whose messages
// are no MIDI data bytes or that has no name) is left out, and the rest is read: one faulty patch
// does not cost the others. So is what passes a bound (instrument_bounds.h): a device whose
// maker's name is too long, a model whose name is, the models past the most, a patch whose name
// is too long, a bank whose patches would take the instrument past its most tones. An instrument
// is refused only when nothing is left of it; then `problem` is the first part's fault. When
// entries or an instrument are read, `problem` says in one line what was left out ("2 banks and 1
// patch left out; the first: ..."), or is empty when nothing was.

// The instruments (maker and model) the document describes; none, when every one was left out.
std::optional<std::vector<instrument_entry>> read_midnam_entries(const std::string& path, std::string& problem);

// The same, from a document in memory; `path` is only recorded in the entries.
std::optional<std::vector<instrument_entry>> parse_midnam_entries(std::string_view text, const std::string& path,
                                                                  std::string& problem);

// The instrument `model` of the document (empty: its first), with its tones on each channel.
std::optional<instrument> read_midnam_instrument(const std::string& path, const std::string& model,
                                                 std::string& problem);

// The same, from a document in memory; `path` is only recorded in the result.
std::optional<instrument> parse_midnam_instrument(std::string_view text, const std::string& path,
                                                  const std::string& model, std::string& problem);
