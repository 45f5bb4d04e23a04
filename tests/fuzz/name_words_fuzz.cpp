// libFuzzer target for the words a person types to find tones by name (--only, / while
// browsing): the input's first line is what was typed, each line after it a tone's name. Whatever
// the bytes, the words kept stay within their bounds, are folded and hold no character that parts
// words, their text for messages is printable and short, and a name that is the typed text itself
// holds every word kept of it.

#include "instrument/name_words.h"
#include "midi/short_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// What a message may show of the words: the shown length of a name and its mark, at most four
// bytes a character.
constexpr std::size_t LONGEST_TEXT = 80 * 4 + 3;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

void check_words(const name_words& words)
{
    require(words.words().size() <= name_words::MOST_WORDS);
    require(words.empty() == words.words().empty());
    for (const std::string& word : words.words()) {
        require(!word.empty() && word.size() <= name_words::LONGEST_WORD);
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            require(byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        }
    }
    const std::string text = words.text();
    require(text.size() <= LONGEST_TEXT);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end_of_typed = input.find('\n');
    const std::string typed(input.substr(0, end_of_typed));
    const name_words words(typed);
    check_words(words);
    require(words.match(typed));
    require(words.match(typed, static_cast<int>(size % PROGRAM_COUNT)));
    std::string_view names = end_of_typed == std::string_view::npos ? std::string_view() : input.substr(end_of_typed + 1);
    for (int program = -1; !names.empty(); program = (program + 1) % (PROGRAM_COUNT + 1)) {
        const std::size_t end = names.find('\n');
        const std::string name(names.substr(0, end));
        // A name holds no fewer words with its General MIDI family than without it.
        const bool alone = words.match(name);
        require(!alone || words.match(name, program));
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    }
    return 0;
}
