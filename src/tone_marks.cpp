/*
 * Keeps the marked tones and writes each as options that can be pasted back into a shell. toggle
 * stores a tone with its channel settled, and lines joins tone_options with the run's chosen
 * options, each passed through shell_word.
 */
#include "tone_marks.h"

#include "printable_text.h"

#include <algorithm>
#include <string_view>

namespace {

// The name takes no part, so a tone met under another name still finds its mark.
bool same_tone(const named_tone& a, const named_tone& b)
{
    return a.channel == b.channel && a.bank_msb == b.bank_msb && a.bank_lsb == b.bank_lsb && a.program == b.program;
}

// The -b that sends this Bank Select again; nothing when the tone sends none.
std::string bank_option(const named_tone& tone)
{
    const std::string bank = bank_select_text(tone);
    return bank.empty() ? "" : "-b " + bank + " ";
}

}  // namespace

bool tone_marks::toggle(const named_tone& tone, int channel)
{
    named_tone marked = tone;
    // Set before the search: a tone that still held -1 would not match its own mark. Callers pass
    // the channel it sounds on.
    marked.channel = channel;
    const auto found = std::find_if(marked_.begin(), marked_.end(), [&](const named_tone& m) { return same_tone(m, marked); });
    if (found != marked_.end()) {
        marked_.erase(found);
        return false;
    }
    marked_.push_back(std::move(marked));
    return true;
}

std::vector<std::string> tone_marks::lines(const std::vector<std::string>& chosen_options) const
{
    std::string chosen;
    // Made printable first, so that the quoting fits the characters that are really printed.
    for (const std::string& word : chosen_options)
        chosen.append(" ").append(shell_word(printable(word)));
    std::vector<std::string> lines;
    for (const named_tone& tone : marked_) {
        std::string line = "marked: " + tone_options(tone, tone.channel) + chosen;
        if (!tone.name.empty())
            line.append("\t").append(printable_shown_name(tone.name));
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string tone_options(const named_tone& tone, int channel)
{
    // Bank MSB 1 without an LSB, program 5 and channel 9 give "-b 1 -f 5 -c 10". The channel must
    // not be negative: -1 would give "-c 0".
    std::string options = bank_option(tone) + "-f " + std::to_string(tone.program);
    if (channel != 0)
        options += " -c " + std::to_string(channel + 1);
    return options;
}

std::string shell_word(const std::string& word)
{
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos
#ifdef _WIN32
               || c == '\\'
#endif
            ;
    };
    // all_of holds for an empty word, so it is tested apart: unquoted, it would vanish from the
    // command line.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain))
        return word;
#ifdef _WIN32
    // As Command Prompt and PowerShell hand a word on: in double quotes, one within as \".
    std::string quoted = "\"";
    for (const char c : word)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
#else
    // In single quotes nothing is special but the single quote, which ends them, is given as \'.
    std::string quoted = "'";
    // The word it's becomes 'it'\''s': the quotes close, an escaped quote follows, and they open
    // again.
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}
