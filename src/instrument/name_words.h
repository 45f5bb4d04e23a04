#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Words a person typed to find tones by name (--only, / while browsing).
//
// A word is a run of ASCII letters and digits and of characters beyond ASCII; blanks,
// punctuation, controls and bytes that are no part of valid UTF-8 part words. Case is ignored in
// ASCII, as -i ignores it in the names of instruments.
//
// A name holds a typed word when one of its words begins with it, or the name's words from one
// on, written together, do: "str ens" is held by "Strings Ensemble" and "Str. Ens. 2" but not by
// "Synth Strings", none of whose words begins with "ens"; "epiano" is held by "E.Piano 2" and
// "sc88" by "SC-88 Pro", as "sc-88" is. Within a name, a word begins also where a small letter
// is followed by a capital and where letters and digits meet, so "strings" finds "SynthStrings 1"
// and "1080" finds "JV1080".
class name_words {
public:
    // What is taken of the typed words. Nobody types more than a few words to find a tone: the
    // longest name any installed document gives a tone, 55 bytes, has 9 words. The bounds keep
    // the search of a walk of tens of thousands of tones, done at a key, well under a key's time
    // whatever was typed (or pasted): each word is compared at each word of each name.
    static constexpr std::size_t MOST_WORDS = 16;
    // A word's bytes: longer than any word a name is likely to hold, and a word that no name of
    // the shown length (80 characters) could show is no help finding one.
    static constexpr std::size_t LONGEST_WORD = 64;

    explicit name_words(const std::string& typed);  // split on blanks and punctuation
    // No word was typed (nothing, or only blanks and punctuation): every name holds it.
    bool empty() const;
    // Whether the name holds every word, in any order, ignoring case and punctuation as -i
    // matches names; a General MIDI program (0..127, or -1 when the tone is not one) also
    // matches its family's name ("reed" finds the saxophones).
    bool match(const std::string& tone_name, int general_midi_program = -1) const;
    // The words as typed, for messages, printable.
    std::string text() const;

    // Whether the typed text had more words than MOST_WORDS, or a word longer than LONGEST_WORD:
    // then the first MOST_WORDS words are kept, each cut to LONGEST_WORD bytes (at a character's
    // end), for the caller to say so in one line.
    bool past_bounds() const;
    // The words kept, folded: ASCII in small letters.
    const std::vector<std::string>& words() const;

private:
    std::string typed_;
    std::vector<std::string> words_;
    bool past_bounds_ = false;
};
