#pragma once

#include "document_state.h"
#include "instrument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The tones read from an instrument's document, kept between runs, so that a start with a large
// document (the SC-88 Pro's is half a megabyte of XML) costs no more than one without. Anyone who
// can write to the cache may have changed it: read back, it is checked whole, and any fault makes
// it no cache at all. It is kept for one state of one document: a document changed since, by
// size, time or file, is read again. It holds only what a document's reader makes, within the
// readers' bounds (instrument_bounds.h): a tone with a channel of its own other than the
// percussion channel of a Cakewalk file's drum kits, or past a bound, makes it no cache of ours.

// A document as it was when its tones were read, and the instrument asked of it.
struct tone_cache_key {
    std::string path;
    std::string model;  // as asked for: empty, the document's first (or only) instrument
    document_state state;
};

// The key of the document at `path` as it is now; nullopt when it cannot be looked at.
std::optional<tone_cache_key> tone_cache_key_of(const std::string& path, const std::string& model);

// The cache's text for the instrument read with this key, and the warning its reading gave (a
// part left out; empty: none).
std::string tone_cache_text(const tone_cache_key& key, const instrument& read, std::string_view warning);

// The instrument a cache's text holds, and its warning; nullopt when the text is damaged in any
// way, or was written for another key.
std::optional<instrument> parse_tone_cache(std::string_view text, const tone_cache_key& key, std::string& warning);

// The file in `folder` that keeps the tones for this key's document and model.
std::string tone_cache_file(const std::string& folder, const tone_cache_key& key);

// A document reader: the instrument `model` of the document at `path`, or nullopt and `problem`.
using document_reader = std::optional<instrument> (*)(const std::string& path, const std::string& model,
                                                      std::string& problem);

// What `read` gives for the document, from the cache in `folder` while the document is unchanged;
// otherwise read and, if it is read, kept there. A document refused is never kept, so that it is
// refused with its reason every time. `folder` empty: no cache.
std::optional<instrument> read_through_tone_cache(const std::string& path, const std::string& model,
                                                  const std::string& folder, document_reader read,
                                                  std::string& problem);
