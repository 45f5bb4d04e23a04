/*
 * Holds typed search text against tone names and General MIDI programs, and checks which
 * combinations match. A table of cases feeds one parameterised test, where every row builds its
 * own name_words and asks it for a single match. Two further tests leave matching aside: one looks
 * at how many words are kept, how long they may be and whether anything was dropped, the other at
 * the text given back for showing to a person.
 */
#include "instrument/name_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct match_case {
    const char* what;
    // A std::string and not a C string, because one row types a NUL inside the text; a plain
    // pointer would end there and the row would test "warm" alone.
    std::string typed;
    std::string name;
    // Counted from 0 to 127. The rows expect -1 (a tone outside General MIDI) and 128 (out of
    // range) to give no family, so that the name alone decides.
    int general_midi_program;
    bool holds;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// match_case. Without it a failing row is reported as the raw bytes of the struct.
void PrintTo(const match_case& c, std::ostream* out)
{
    *out << c.what;
}

class words_in_names : public testing::TestWithParam<match_case> {};

// The typed words are looked for independently and in no order, and one that is not found fails
// the whole match: "str ens" fails on "Synth Strings" because nothing there begins with "ens".
TEST_P(words_in_names, are_held_when_a_word_of_the_name_begins_with_each)
{
    const match_case& c = GetParam();
    EXPECT_EQ(name_words(c.typed).match(c.name, c.general_midi_program), c.holds)
        << "'" << c.typed << "' in '" << c.name << "'";
}

// General MIDI puts its programs in families of eight: 66 / 8 = 8 is Reed (64 to 71), 89 / 8 = 11
// is Synth Pad, and 55 / 8 = 6 is not Reed. A typed word may run on over punctuation in the name,
// as "sc88" does over "SC-88", but has to start where a word starts, so "c88" fails. The byte 0xFF
// typed inside "warm" leaves "wa" and "rm"; "wa" is held, "rm" begins nothing, and the row is
// false.
INSTANTIATE_TEST_SUITE_P(
    typed, words_in_names,
    testing::Values(
        match_case{"beginnings of two words", "str ens", "Strings Ensemble", -1, true},
        match_case{"abbreviated words with stops", "str ens", "Str. Ens. 2", -1, true},
        match_case{"one word held, the other in the middle of a word", "str ens", "Synth Strings", -1, false},
        match_case{"in the other order", "ens str", "Strings Ensemble", -1, true},
        match_case{"a whole name", "Acoustic Grand Piano", "Acoustic Grand Piano", -1, true},
        match_case{"case ignored both ways", "PIANO", "piano 1", -1, true},
        match_case{"inside a word is not a beginning", "iano", "Piano", -1, false},
        match_case{"typed longer than the name's word", "pianos", "Piano", -1, false},
        match_case{"punctuation typed parts words", "str.-ens", "Strings Ensemble", -1, true},
        match_case{"punctuation in the name is passed over", "epiano", "E.Piano 2", -1, true},
        match_case{"a model's name written together", "sc88", "SC-88 Pro Kit", -1, true},
        match_case{"written together only from a word's beginning", "c88", "SC-88 Pro Kit", -1, false},
        match_case{"a capital after small letters begins a word", "strings", "SynthStrings 1", -1, true},
        match_case{"capitals together are one word", "rum", "DRUMS", -1, false},
        match_case{"digits after letters begin a word", "1080", "JV1080 Piano", -1, true},
        match_case{"letters after digits begin a word", "kit", "808Kit", -1, true},
        match_case{"a number's beginning", "1", "Piano 12", -1, true},
        match_case{"not a number's end", "2", "Piano 12", -1, false},
        match_case{"a digit then a word", "2 pad", "Pad 2", -1, true},
        match_case{"every word must be held", "warm pad choir", "Warm Pad", -1, false},
        match_case{"the same word twice", "pad pad", "Warm Pad", -1, true},
        match_case{"nothing typed holds every name", "", "Warm Pad", -1, true},
        match_case{"only punctuation typed", " .,- ", "Warm Pad", -1, true},
        match_case{"an empty name holds no word", "pad", "", -1, false},
        match_case{"beyond ASCII, as written", "Cr\xc3\xa8me", "Cr\xc3\xa8me Brass", -1, true},
        match_case{"beyond ASCII case is kept", "\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9 Pad", -1, false},
        match_case{"Japanese", "\xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e", "\xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e 1", -1,
                   true},
        match_case{"a dash beyond ASCII parts words", "pad", "Warm\xe2\x80\x93Pad", -1, true},
        match_case{"a no-break space parts words", "pad", "Warm\xc2\xa0Pad", -1, true},
        match_case{"a control in the name parts words", "pad", "Warm\x1bPad", -1, true},
        match_case{"a control typed parts words", "warm\x1bpad", "Warm Pad", -1, true},
        match_case{"a NUL typed parts words", "warm\0pad"s, "Warm Pad", -1, true},
        match_case{"invalid UTF-8 typed parts words", "wa\xffrm", "Warm Pad", -1, false},
        match_case{"invalid UTF-8 typed between words", "warm\xff\xfepad", "Warm Pad", -1, true},
        match_case{"invalid UTF-8 in the name parts words", "pad", "Warm\xc3Pad", -1, true},
        match_case{"a General MIDI family", "reed", "Tenor Sax", 66, true},
        match_case{"a family and a word of the name", "reed sax", "Tenor Sax", 66, true},
        match_case{"a family's second word", "chrom perc", "Celesta", 8, true},
        match_case{"the last family", "sound effects", "Gunshot", 127, true},
        match_case{"the first family", "piano", "Harpsichord", 6, true},
        match_case{"another family", "reed", "Oboe", 55, false},
        match_case{"no family for a tone that is not General MIDI", "reed", "Tenor Sax", -1, false},
        match_case{"no family for a program out of range", "reed", "Tenor Sax", 128, false},
        match_case{"synth words of the name and of the family", "synth pad", "Pad 2 (warm)", 89, true}));

TEST(typed_words, past_their_bounds_keep_what_fits_and_say_so)
{
    struct bounds_case {
        const char* what;
        std::string typed;
        std::size_t words;
        // The size in bytes, not characters, of the longest word kept; 0 when no word is.
        std::size_t longest;
        bool past;
    };
    // Makes "w0 w1 w2 ..." up to the limit. The 3 expected as the longest is the length of "w10"
    // to "w99", so these rows hold for a MOST_WORDS of 11 to 100. The "extra" added in the next
    // row is longer than 3, which shows that it was dropped and not swapped in.
    const std::string most_words = [] {
        std::string typed;
        for (std::size_t i = 0; i < name_words::MOST_WORDS; ++i)
            typed.append("w").append(std::to_string(i)).append(" ");
        return typed;
    }();
    const bounds_case cases[] = {
        {"the most words", most_words, name_words::MOST_WORDS, 3, false},
        {"one word too many", most_words + "extra", name_words::MOST_WORDS, 3, true},
        {"the longest word", std::string(name_words::LONGEST_WORD, 'a'), 1, name_words::LONGEST_WORD, false},
        {"a word too long", std::string(name_words::LONGEST_WORD + 1, 'a'), 1, name_words::LONGEST_WORD, true},
        {"10,000 characters, one word", std::string(10000, 'x'), 1, name_words::LONGEST_WORD, true},
        {"10,000 characters, many words", [] {
             std::string typed;
             // Three bytes a turn stop at 10,002, which makes 3,334 words.
             while (typed.size() < 10000)
                 typed += "ab ";
             return typed;
         }(), name_words::MOST_WORDS, 2, true},
        {"10,000 controls", std::string(10000, '\x07'), 0, 0, false},
        {"10,000 invalid bytes", std::string(10000, '\xff'), 0, 0, false},
        // A character of several bytes that would not fit is left out whole, and what follows it
        // in the word too.
        {"cut at a character's end", std::string(name_words::LONGEST_WORD - 1, 'a') + "\xc3\xa9" "b", 1,
         name_words::LONGEST_WORD - 1, true},
    };
    for (const bounds_case& c : cases) {
        const name_words words(c.typed);
        EXPECT_EQ(words.words().size(), c.words) << c.what;
        std::size_t longest = 0;
        for (const std::string& word : words.words())
            longest = std::max(longest, word.size());
        EXPECT_EQ(longest, c.longest) << c.what;
        EXPECT_EQ(words.past_bounds(), c.past) << c.what;
        // Controls and invalid bytes alone leave no word, and that counts as empty, not as past
        // the bounds.
        EXPECT_EQ(words.empty(), c.words == 0) << c.what;
    }
}

TEST(typed_words, are_told_as_typed_printable_and_within_a_line)
{
    EXPECT_EQ(name_words("  str. ens ").text(), "str. ens");
    // The two control bytes become one question mark each; the printable rest of the escape
    // sequence stays as typed.
    EXPECT_EQ(name_words("warm\x1b]0;x\x07pad").text(), "warm?]0;x?pad");
    EXPECT_EQ(name_words("pad\xff").text(), "pad?");
    EXPECT_EQ(name_words("").text(), "");
    // The exact place of the cut is left open here: the text has to stay under 100 bytes and begin
    // with what was typed.
    const std::string told = name_words(std::string(10000, 'x')).text();
    EXPECT_LT(told.size(), 100u);
    EXPECT_EQ(told.substr(0, 10), "xxxxxxxxxx");
}

}  // namespace
