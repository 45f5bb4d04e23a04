#include "browse_keys.h"

#include "midi/short_message.h"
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
        return arrow(code);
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
    if (code == CARRIAGE_RETURN || code == LINE_FEED) {
        if (digits == 0)
            return browse_command{browse_action::again};
        if (digits > MAX_PROGRAM_DIGITS || number_ >= PROGRAM_COUNT)
            return std::nullopt;
        return browse_command{browse_action::program, number_};
    }
    return character(code);
}
