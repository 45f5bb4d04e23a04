#pragma once

#include "instrument.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// MIDNAM documents (the MIDI Manufacturers Association's XML for patch names), as Ardour's
// patch files are written. Nothing in them is trusted: on any fault the readers return nullopt
// and set `problem` to one line, without the file's name, saying what is wrong.

// The instruments (maker and model) the document describes.
std::optional<std::vector<instrument_entry>> read_midnam_entries(const std::string& path, std::string& problem);

// The instrument `model` of the document (empty: its first), with its tones on each channel.
std::optional<instrument> read_midnam_instrument(const std::string& path, const std::string& model,
                                                 std::string& problem);

// The same, from a document in memory; `path` is only recorded in the result.
std::optional<instrument> parse_midnam_instrument(std::string_view text, const std::string& path,
                                                  const std::string& model, std::string& problem);
