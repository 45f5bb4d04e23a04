#include "browse_keys.h"

#include "midi/short_message.h"
#include "printable_text.h"
#include "stepper_constants.h"

namespace {

// The arrows' own codes, after their prefix.
constexpr int ARROW_UP = 72;
constexpr int ARROW_LEFT = 75;
constexpr int ARROW_RIGHT = 77;
constexpr int ARROW_DOWN = 80;

// Backspace is 8 on a console and DEL (127) on most terminals; Enter is a carriage return on a
// terminal in raw mode and on a console, a line feed in a file or pipe.
constexpr int BACKSPACE = 8;
constexpr int DELETE_CHARACTER = 127;
constexpr int CARRIAGE_RETURN = 13;
constexpr int LINE_FEED = 10;
// Ctrl+C, as a terminal in raw mode and a console's _getch give it: while keys browse it ends the
// run as q does, since a person who presses it wants out, and nothing then is left unsaid.
constexpr int CONTROL_C = 3;
constexpr int ESCAPE = 27;
constexpr int SEARCH_KEY = '/';
constexpr int SEARCH_AGAIN_KEY = 'n';

// The most characters the words of a search may have: no more than a tone line shows of a name
// (the longest name of Ardour's 454 documents is 55 characters), which is all a person looks
// for. Past it, keys are passed over, so that a paste of megabytes neither grows the words nor
// floods the echo of them, and the line that says nothing holds them stays one line.
constexpr std::size_t MAX_SEARCH_CHARACTERS = SHOWN_NAME_CHARACTERS;

// A code is a character's code point (UTF-8 from a terminal is decoded into one; a byte that
// is no part of valid UTF-8 comes as its own value, and is taken as the character of that
// number), or a byte of the console's code page on Windows.
bool is_word_character(int code)
{
    const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return !control && !surrogate && code <= 0x10FFFF;
}

void append_utf8(std::string& text, int code)
{
    const auto unit = [&](unsigned value) { text.push_back(static_cast<char>(value)); };
    const auto point = static_cast<unsigned>(code);
    if (point < 0x80) {
        unit(point);
    } else if (point < 0x800) {
        unit(0xC0u | (point >> 6));
        unit(0x80u | (point & 0x3Fu));
    } else if (point < 0x10000) {
        unit(0xE0u | (point >> 12));
        unit(0x80u | ((point >> 6) & 0x3Fu));
        unit(0x80u | (point & 0x3Fu));
    } else {
        unit(0xF0u | (point >> 18));
        unit(0x80u | ((point >> 12) & 0x3Fu));
        unit(0x80u | ((point >> 6) & 0x3Fu));
        unit(0x80u | (point & 0x3Fu));
    }
}

// Takes the last character off valid UTF-8: its continuation bytes, then its first byte.
void drop_last_character(std::string& text)
{
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0u) == 0x80u)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

// No program has more digits than this: a longer number is none.
constexpr int MAX_PROGRAM_DIGITS = 3;

std::optional<browse_command> arrow(int code)
{
    switch (code) {
    case ARROW_RIGHT: return browse_command{browse_action::next_tone};
    case ARROW_LEFT: return browse_command{browse_action::previous_tone};
    case ARROW_UP: return browse_command{browse_action::next_bank};
    case ARROW_DOWN: return browse_command{browse_action::previous_bank};
    default: return std::nullopt;
    }
}

std::optional<browse_command> character(int code)
{
    switch (code) {
    case ' ': return browse_command{browse_action::next_tone};
    case BACKSPACE:
    case DELETE_CHARACTER: return browse_command{browse_action::previous_tone};
    case '.': return browse_command{browse_action::release};
    case 'm': return browse_command{browse_action::mark};
    case '?': return browse_command{browse_action::help};
    case QUIT_KEY:
    case CONTROL_C: return browse_command{browse_action::quit};
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<browse_command> browse_keys::take(int code, bool own_code_follows)
{
    if (prefix_read_) {
        prefix_read_ = false;
        digits_ = 0;
        // A key without a character does nothing to the words.
        return typing_words_ ? std::nullopt : arrow(code);
    }
    // A character with a prefix's code (à, on a terminal) is a key of its own, and passed over.
    if (own_code_follows) {
        prefix_read_ = true;
        after_carriage_return_ = false;
        return std::nullopt;
    }

    const bool line_feed_of_a_carriage_return = code == LINE_FEED && after_carriage_return_;
    after_carriage_return_ = code == CARRIAGE_RETURN;
    if (line_feed_of_a_carriage_return)
        return std::nullopt;
    if (typing_words_)
        return take_word_key(code);

    if (code >= '0' && code <= '9') {
        // Past the digits a program can have, the number is no program, however it goes on.
        if (digits_ == 0)
            number_ = 0;
        if (digits_ <= MAX_PROGRAM_DIGITS) {
            number_ = number_ * 10 + (code - '0');
            ++digits_;
        }
        return std::nullopt;
    }
    const int digits = digits_;
    digits_ = 0;
    if (code == SEARCH_KEY) {
        typing_words_ = true;
        words_.clear();
        word_characters_ = 0;
        return browse_command{browse_action::search_typing};
    }
    if (code == SEARCH_AGAIN_KEY) {
        if (searched_.empty())
            return std::nullopt;
        return browse_command{browse_action::search_next, 0, searched_};
    }
    if (code == CARRIAGE_RETURN || code == LINE_FEED) {
        if (digits == 0)
            return browse_command{browse_action::again};
        if (digits > MAX_PROGRAM_DIGITS || number_ >= PROGRAM_COUNT)
            return std::nullopt;
        return browse_command{browse_action::program, number_};
    }
    return character(code);
}

std::optional<browse_command> browse_keys::take_word_key(int code)
{
    switch (code) {
    case CARRIAGE_RETURN:
    case LINE_FEED:
        typing_words_ = false;
        if (words_.empty())
            return browse_command{browse_action::search_given_up};
        searched_ = words_;
        return browse_command{browse_action::search, 0, words_};
    case ESCAPE:
        typing_words_ = false;
        return browse_command{browse_action::search_given_up};
    case CONTROL_C:
        typing_words_ = false;
        return browse_command{browse_action::quit};
    case BACKSPACE:
    case DELETE_CHARACTER:
        if (words_.empty())
            return std::nullopt;
        drop_last_character(words_);
        --word_characters_;
        return browse_command{browse_action::search_typing, 0, words_};
    default:
        if (!is_word_character(code) || word_characters_ == MAX_SEARCH_CHARACTERS)
            return std::nullopt;
        append_utf8(words_, code);
        ++word_characters_;
        return browse_command{browse_action::search_typing, 0, words_};
    }
}
