#include "marks_file.h"

#include "command_line.h"
#include "printable_text.h"
#include "tone_marks.h"

#include <algorithm>

namespace {

// A mark's words: -b and its bank, -f and its program, -c and its channel, then the chosen
// options, of which there are four at most, each with its value. A line with more is no mark of
// any run, and its words are not read further.
constexpr std::size_t MOST_MARK_WORDS = 6 + 8;

struct line_words {
    std::string_view options;
    std::string_view name;
};

// The line without its line end, its options and its name apart.
line_words split_line(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.starts_with(MARK_LINE_START))
        line.remove_prefix(MARK_LINE_START.size());
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos)
        return {line, {}};
    return {line.substr(0, tab), line.substr(tab + 1)};
}

// The tone a line marks for a run with these chosen options (each as a mark prints it), if any.
std::optional<named_tone> tone_of_line(std::string_view line, const std::vector<std::string>& chosen)
{
    // Every line tonestep writes starts so; others are passed over without reading their words.
    const line_words parts = split_line(line);
    if (!parts.options.starts_with('-'))
        return std::nullopt;
    const auto words = shell_words(parts.options, MOST_MARK_WORDS);
    if (!words)
        return std::nullopt;
    named_tone tone;
    tone.channel = 0;
    std::size_t at = 0;
    const auto value_of = [&](const char* option) -> std::optional<std::string_view> {
        if (at + 1 >= words->size() || (*words)[at] != option)
            return std::nullopt;
        at += 2;
        return (*words)[at - 1];
    };
    if (const auto bank_text = value_of("-b")) {
        const auto bank = parse_bank(*bank_text);
        if (!bank)
            return std::nullopt;
        tone.bank_msb = bank->msb;
        tone.bank_lsb = bank->lsb;
    }
    const auto program_text = value_of("-f");
    const auto program = program_text ? parse_number(*program_text, 0, 127) : std::nullopt;
    if (!program)
        return std::nullopt;
    tone.program = *program;
    if (const auto channel_text = value_of("-c")) {
        const auto channel = parse_number(*channel_text, 1, 16);
        if (!channel)
            return std::nullopt;
        tone.channel = *channel - 1;
    }
    if (words->size() - at != chosen.size() || !std::equal(chosen.begin(), chosen.end(), words->begin() + static_cast<std::ptrdiff_t>(at)))
        return std::nullopt;
    tone.name = printable_shown_name(parts.name);
    return tone;
}

// After a backslash within double quotes: on Windows, where paths are full of backslashes and
// shell_word gives them as they are, only the quote; a POSIX shell takes a backslash so too.
bool escaped_in_double_quotes(char c)
{
#ifdef _WIN32
    return c == '"';
#else
    return c == '"' || c == '\\';
#endif
}

bool same_tone(const named_tone& a, const named_tone& b)
{
    return a.channel == b.channel && a.bank_msb == b.bank_msb && a.bank_lsb == b.bank_lsb && a.program == b.program;
}

std::vector<std::string> as_printed(const std::vector<std::string>& chosen_options)
{
    std::vector<std::string> printed;
    for (const std::string& word : chosen_options)
        printed.push_back(printable(word));
    return printed;
}

}  // namespace

std::vector<kept_mark> marks_of_run(std::string_view text, const std::vector<std::string>& chosen_options)
{
    const std::vector<std::string> chosen = as_printed(chosen_options);
    std::vector<kept_mark> marks;
    for (std::size_t begin = 0; begin < text.size();) {
        const auto feed = text.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        if (auto tone = tone_of_line(text.substr(begin, end - begin), chosen))
            marks.push_back(kept_mark{std::move(*tone), begin, end});
        begin = end;
    }
    return marks;
}

std::string text_with_mark(std::string_view text, const named_tone& tone, bool marked,
                           const std::vector<std::string>& chosen_options)
{
    const std::vector<kept_mark> marks = marks_of_run(text, chosen_options);
    if (marked) {
        std::string written(text);
        if (std::any_of(marks.begin(), marks.end(), [&](const kept_mark& m) { return same_tone(m.tone, tone); }))
            return written;
        // The last line another wrote without its line end keeps its bytes, and ends before ours.
        if (!written.empty() && !written.ends_with('\n'))
            written += '\n';
        return written.append(MARK_LINE_START).append(mark_options(tone, chosen_options)).append("\n");
    }
    std::string written;
    written.reserve(text.size());
    std::size_t kept_from = 0;
    for (const kept_mark& mark : marks) {
        if (!same_tone(mark.tone, tone))
            continue;
        written.append(text.substr(kept_from, mark.begin - kept_from));
        kept_from = mark.end;
    }
    return written.append(text.substr(kept_from));
}

std::optional<std::vector<std::string>> shell_words(std::string_view text, std::size_t most)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at == text.size())
            return words;
        if (words.size() == most)
            return std::nullopt;
        std::string word;
        while (at < text.size() && text[at] != ' ') {
            const char c = text[at++];
            if (c == '\'') {
#ifdef _WIN32
                word += c;  // no quote there: Command Prompt and PowerShell hand it on as it is
#else
                // Nothing is special within single quotes: they end at the next.
                const auto close = text.find('\'', at);
                if (close == std::string_view::npos)
                    return std::nullopt;
                word.append(text.substr(at, close - at));
                at = close + 1;
#endif
            } else if (c == '"') {
                // Within double quotes a backslash gives the quote after it, as both take it
                // back; elsewhere it stands for itself.
                for (;;) {
                    if (at == text.size())
                        return std::nullopt;
                    const char quoted = text[at++];
                    if (quoted == '"')
                        break;
                    if (quoted == '\\' && at < text.size() && escaped_in_double_quotes(text[at]))
                        word += text[at++];
                    else
                        word += quoted;
                }
            }
#ifndef _WIN32
            else if (c == '\\') {
                // A backslash outside quotes gives the character after it as it is.
                if (at == text.size())
                    return std::nullopt;
                word += text[at++];
            }
#endif
            else
                word += c;
        }
        words.push_back(std::move(word));
    }
}
