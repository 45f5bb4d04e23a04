/*
 * Hands kind_of_file the opening bytes of made-up files and checks the kind it answers. The table
 * at the end pairs each opening with the kind expected, and the single test body runs once per
 * row. Openings that should be recognised stand beside near misses, such as a mark one byte short,
 * so a looser match fails as well as a stricter one. No file is opened.
 */
#include "instrument/file_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct kind_case {
    const char* what;
    // A std::string, since some rows hold NUL bytes: with the s suffix "RIFF\0\0\0\0sfbk" keeps
    // its 12 bytes, where a plain literal would end after 4.
    std::string first_bytes;
    file_kind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in kind_case's namespace; a
// failure then shows the row's phrase.
void PrintTo(const kind_case& c, std::ostream* out)
{
    *out << c.what;
}

class files_given : public testing::TestWithParam<kind_case> {};

TEST_P(files_given, are_told_apart_by_their_first_bytes)
{
    EXPECT_EQ(kind_of_file(GetParam().first_bytes), GetParam().kind);
}

const std::string MIDNAM_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE MIDINameDocument PUBLIC \"-//MIDI Manufacturers Association//DTD "
                                "MIDINameDocument 1.0//EN\" \"http://www.midi.org/dtds/MIDINameDocument10.dtd\">\n";
// Fills the whole window by itself, so whatever follows lies outside it: after "<!--", blanks and
// "-->", the root starts at offset FILE_KIND_BYTES + 7.
const std::string PAST_THE_BYTES_LOOKED_AT(FILE_KIND_BYTES, ' ');

// The NUL row needs its s suffix too, or it would shrink to the empty input of the last row.
INSTANTIATE_TEST_SUITE_P(
    whatever_their_names, files_given,
    testing::Values(
        kind_case{"an SF2 SoundFont's mark", "RIFF\x10\x27\0\0sfbkLIST"s, file_kind::soundfont},
        kind_case{"a SoundFont's mark and nothing more", "RIFF\0\0\0\0sfbk"s, file_kind::soundfont},
        kind_case{"a mark cut short", "RIFF\0\0\0\0sfb"s, file_kind::other},
        kind_case{"a DLS collection, another RIFF", "RIFF\0\0\0\0DLS LIST"s, file_kind::other},
        kind_case{"a wave file", "RIFF\0\0\0\0WAVEfmt "s, file_kind::other},
        kind_case{"an Ardour MIDNAM document", MIDNAM_HEAD + "<MIDINameDocument>", file_kind::midnam_document},
        kind_case{"a MIDNAM document with a byte order mark and blank lines",
                  "\xEF\xBB\xBF\r\n\n  <MIDINameDocument><Author/>", file_kind::midnam_document},
        kind_case{"another XML document", "<?xml version=\"1.0\"?>\n<svg/>", file_kind::other},
        kind_case{"a MIDNAM root past the bytes looked at", "<!--" + PAST_THE_BYTES_LOOKED_AT + "--><MIDINameDocument>",
                  file_kind::other},
        kind_case{"text that names MIDNAM but is no XML", "about MIDINameDocument\n", file_kind::other},
        kind_case{"a Cakewalk file after its maker's comment",
                  "; ---\r\n; Roland GS\r\n\r\n.Patch Names\r\n\r\n[GS Capital]\r\n0=Piano 1\r\n",
                  file_kind::cakewalk_instruments},
        kind_case{"a Cakewalk file that opens with its definitions", ".Instrument Definitions\n[Module]\n",
                  file_kind::cakewalk_instruments},
        kind_case{"a section in another case, indented", "\t.patch names\n", file_kind::cakewalk_instruments},
        kind_case{"a section's name within a line", "see the .Patch Names section\n", file_kind::other},
        kind_case{"a section past the bytes looked at", ";" + PAST_THE_BYTES_LOOKED_AT + "\n.Patch Names\n",
                  file_kind::other},
        kind_case{"a NUL byte ahead of a section", "\0\n.Patch Names\n"s, file_kind::other},
        kind_case{"one line of a megabyte, no line feed", std::string(1 << 20, '.'), file_kind::other},
        kind_case{"nothing", "", file_kind::other}));

}  // namespace
