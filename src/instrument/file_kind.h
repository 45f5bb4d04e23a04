#pragma once

#include <cstddef>
#include <string_view>

// What a file is, from its first bytes, to tell a user who gave one kind of file where another
// was asked for: a SoundFont named as an instrument document, or the other way round.
enum class file_kind { other, soundfont, midnam_document, cakewalk_instruments };

// How many of a file's first bytes are looked at. A SoundFont says what it is in its first 12;
// an instrument document opens its root element or its first section after a header (an XML
// declaration and DOCTYPE, a maker's comment) of a few hundred bytes, seldom a few thousand.
constexpr std::size_t FILE_KIND_BYTES = 16 * 1024;
// Those that tell a SoundFont: "RIFF", the size, then "sfbk" (SF2 and SF3 alike).
constexpr std::size_t SOUNDFONT_MARK_BYTES = 12;

bool starts_as_soundfont(std::string_view first_bytes);

// From up to FILE_KIND_BYTES of the file's first bytes; more are not looked at.
file_kind kind_of_file(std::string_view first_bytes);
