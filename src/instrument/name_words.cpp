/*
 * Decides whether typed words match a tone's name, ignoring ASCII case and punctuation. The
 * constructor cuts the typed text into words once, within the bounds on their number and length,
 * and match() then tests them against each name. Both sides read text through character_at(), so
 * they agree on what parts words. Names are also split at case and digit changes, typed text only
 * at parting characters.
 */
#include "name_words.h"

#include "ascii_case.h"
#include "midi/general_midi_names.h"
#include "midi/short_message.h"
#include "printable_text.h"
#include "utf8_character.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

enum class kind : std::uint8_t { apart, small_letter, capital, digit, other_letter };

kind ascii_kind(char c)
{
    if (c >= 'a' && c <= 'z')
        return kind::small_letter;
    if (c >= 'A' && c <= 'Z')
        return kind::capital;
    if (c >= '0' && c <= '9')
        return kind::digit;
    return kind::apart;
}

// Characters beyond ASCII that part words as blanks and punctuation do: the controls U+0080 to
// U+009F, Latin-1's no-break space, signs and punctuation (U+00A0 to U+00BF, U+00D7, U+00F7),
// and Unicode's general punctuation (U+2000 to U+206F: its spaces, dashes, quotes, bullets).
bool parts_words(char32_t c)
{
    return c <= 0xBF || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F);
}

// One character at the start of text: its length in bytes (at least 1) and its kind.
struct character {
    std::size_t length;
    kind what;
};

character character_at(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80)
        return {1, ascii_kind(text.front())};
    const utf8_character c = decode_utf8({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    // A byte that is not valid UTF-8 parts words and is stepped over alone, so the loops still
    // advance.
    if (c.state != utf8_character::status::valid)
        return {1, kind::apart};
    return {c.length, parts_words(c.code_point) ? kind::apart : kind::other_letter};
}

// A name's word characters in small letters, and where in them each of its words begins.
struct folded_name {
    std::string letters;
    std::vector<std::size_t> word_starts;
};

// Parting characters are dropped but word starts are kept: "Grand Piano2" gives "grandpiano2" with
// starts 0, 5 and 10.
folded_name fold(std::string_view name)
{
    folded_name folded;
    folded.letters.reserve(name.size());
    kind before = kind::apart;
    while (!name.empty()) {
        const character c = character_at(name);
        if (c.what != kind::apart) {
            const bool starts = before == kind::apart || (before == kind::small_letter && c.what == kind::capital)
                                || (before == kind::digit) != (c.what == kind::digit);
            if (starts)
                folded.word_starts.push_back(folded.letters.size());
            if (c.length == 1)
                folded.letters += ascii_lower(name.front());
            else
                folded.letters.append(name.substr(0, c.length));
        }
        before = c.what;
        name.remove_prefix(c.length);
    }
    return folded;
}

// A word matches from a word start and may run on into the next words: "grandpi" is found in
// "Grand Piano", "iano" is not.
bool holds(const folded_name& name, const std::string& word)
{
    return std::any_of(name.word_starts.begin(), name.word_starts.end(), [&](std::size_t start) {
        return name.letters.compare(start, word.size(), word) == 0;
    });
}

}  // namespace

name_words::name_words(const std::string& typed) : typed_(typed)
{
    std::string_view rest = typed;
    std::string word;
    bool word_cut = false;
    while (!rest.empty()) {
        const character c = character_at(rest);
        if (c.what == kind::apart) {
            if (!word.empty())
                words_.push_back(std::move(word));
            // A moved-from string has no specified content, so it is emptied before reuse.
            word.clear();
            word_cut = false;
        } else if (words_.size() == MOST_WORDS) {
            // A word past the last one kept: nothing further of the text matters.
            past_bounds_ = true;
            break;
        } else if (word_cut || word.size() + c.length > LONGEST_WORD) {
            // Once one character does not fit, the rest of the word is dropped too, even a shorter
            // character that would fit, so what is kept is a true beginning of the word.
            word_cut = true;
            past_bounds_ = true;
        } else if (c.length == 1) {
            word += ascii_lower(rest.front());
        } else {
            word.append(rest.substr(0, c.length));
        }
        rest.remove_prefix(c.length);
    }
    // The last word has no parting character after it. Letters are gathered only while fewer than
    // MOST_WORDS words are kept, so this one cannot exceed the bound.
    if (!word.empty())
        words_.push_back(std::move(word));
}

bool name_words::empty() const
{
    return words_.empty();
}

bool name_words::match(const std::string& tone_name, int general_midi_program) const
{
    if (words_.empty())
        return true;
    const folded_name name = fold(tone_name);
    // A program out of range, such as -1, leaves the family without word starts, so only the
    // tone's name can match.
    const bool general_midi = general_midi_program >= 0 && general_midi_program < PROGRAM_COUNT;
    const folded_name family = general_midi ? fold(general_midi_family_name(general_midi_program)) : folded_name{};
    // Every word must be found, in any order, and each may come from either the name or the
    // family.
    return std::all_of(words_.begin(), words_.end(),
                       [&](const std::string& word) { return holds(name, word) || holds(family, word); });
}

std::string name_words::text() const
{
    const std::size_t first = typed_.find_first_not_of(" \t");
    const std::size_t last = typed_.find_last_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return printable_shown_name(std::string_view(typed_).substr(first, last - first + 1));
}

bool name_words::past_bounds() const
{
    return past_bounds_;
}

const std::vector<std::string>& name_words::words() const
{
    return words_;
}
