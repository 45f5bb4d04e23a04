#pragma once

#include "instrument.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cakewalk instrument definition files (.ins): a text file of patch name lists and of the
// instruments that use them, bank by bank. Nothing in them is trusted: on any fault the
// readers return nullopt and set `problem` to one line, without the file's name, saying what
// is wrong.
//
// What passes a bound (instrument_bounds.h) is left out and the rest read: an instrument whose
// name is too long, or past the most a file is read with; a bank whose list would take the
// instrument past its most tones; a patch whose name is too long. When entries or an instrument
// are read, `problem` says in one line what was left out ("1 bank left out; the first: ..."), or
// is empty when nothing was.

// The instruments the file defines.
std::optional<std::vector<instrument_entry>> read_cakewalk_entries(const std::string& path, std::string& problem);

// The same, from a file in memory; `path` is only recorded in the result.
std::optional<std::vector<instrument_entry>> parse_cakewalk_entries(std::string_view text, const std::string& path,
                                                                    std::string& problem);

// The instrument named `name` in the file (empty: its only one), the same tones on every channel.
std::optional<instrument> read_cakewalk_instrument(const std::string& path, const std::string& name,
                                                   std::string& problem);

// The same, from a file in memory; `path` is only recorded in the result.
std::optional<instrument> parse_cakewalk_instrument(std::string_view text, const std::string& path,
                                                    const std::string& name, std::string& problem);
