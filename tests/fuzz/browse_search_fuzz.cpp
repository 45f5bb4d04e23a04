// libFuzzer target for the words of a search while browsing: whatever bytes a terminal or a pipe
// sends after /, the words stay valid UTF-8 within their bound, their echo is one line of at most
// the echo's columns with no control but the carriage returns that redraw it, and the matcher and
// the line that says nothing holds them take them as they come.

#include "browse_keys.h"
#include "instrument/name_words.h"
#include "platform/posix/key_decoder.h"
#include "printable_text.h"
#include "search_echo.h"
#include "utf8_character.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

constexpr std::size_t MOST_WORD_CHARACTERS = SHOWN_NAME_CHARACTERS;
constexpr std::size_t ECHO_COLUMNS = 76;  // search_echo's: 80 less a margin

void require(bool holds)
{
    if (!holds)
        std::abort();
}

// The characters of valid UTF-8, which it must be.
std::size_t characters_of(const std::string& text)
{
    std::size_t count = 0;
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (std::size_t at = 0; at < bytes.size(); ++count) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        const utf8_character character = decode_utf8(bytes.subspan(at));
        require(character.state == utf8_character::status::valid);
        at += character.length;
    }
    return count;
}

void check_echo(const std::string& redraw)
{
    // Blanks over the last echo between carriage returns, then the echo: each part one line.
    const std::size_t shown_from = redraw.rfind('\r');
    const std::string shown = shown_from == std::string::npos ? redraw : redraw.substr(shown_from + 1);
    for (const char byte : shown)
        require(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F);
    require(!shown.empty() && shown.front() == '/');
    // Each character a column, or two: at most the echo's columns either way.
    require(characters_of(shown) <= ECHO_COLUMNS);
    require(redraw.size() <= 2 + ECHO_COLUMNS + shown.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    browse_keys keys;
    search_echo echo;
    const std::span<const unsigned char> input(data, size);
    bool own_code_next = false;
    for (std::size_t at = 0; at < input.size();) {
        const decoded_key key = decode_key(input.subspan(at), true);
        at += key.length;
        if (key.result != decoded_key::outcome::key)
            continue;
        for (int i = 0; i < key.code_count; ++i) {
            const bool prefix = !own_code_next && key.code_count == 2 && i == 0;
            const auto command = keys.take(key.codes[i], prefix);
            own_code_next = prefix;
            if (!command)
                continue;
            require(characters_of(command->words) <= MOST_WORD_CHARACTERS);
            if (command->action == browse_action::search_typing) {
                check_echo(echo.show(command->words));
            } else if (command->action == browse_action::search || command->action == browse_action::search_next) {
                require(!command->words.empty());
                echo.clear();
                const name_words words(command->words);
                const std::string text = words.text();
                require(printable(text) == text);
                words.match("Strings Ensemble", 48);
                words.match(command->words);
            }
        }
    }
    return 0;
}
