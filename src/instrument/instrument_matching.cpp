#include "instrument_matching.h"

#include "ascii_case.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace {

bool is_letter_or_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A name's letters and digits, in lower case: "SC-88 Pro" is "sc88pro".
std::string folded(std::string_view name)
{
    std::string kept;
    for (const char c : name)
        if (is_letter_or_digit(c))
            kept += ascii_lower(c);
    return kept;
}

// A name's words, split wherever a character is not a letter or a digit, in lower case.
std::vector<std::string> words_of(std::string_view name)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : name) {
        if (is_letter_or_digit(c)) {
            word += ascii_lower(c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Whether some run of whole words, written together, is `model` folded: the words "sc", "88",
// "pro" hold "sc88" and "sc88pro", and "jv1080" holds "jv1080" as the words "jv", "1080" do,
// but "sc88vl" holds neither "sc88" nor "sc88pro".
bool holds_as_words(const std::vector<std::string>& words, const std::string& model)
{
    for (std::size_t first = 0; first < words.size(); ++first) {
        std::string joined;
        for (std::size_t last = first; last < words.size() && joined.size() < model.size(); ++last) {
            joined += words[last];
            if (joined == model)
                return true;
        }
    }
    return false;
}

// Words that a device's name carries whatever instrument is behind it.
constexpr std::array<std::string_view, 14> DEVICE_WORDS = {
    "generic", "midi", "usb", "port", "through", "thru", "in", "out", "synth", "audio", "device", "interface",
    "system", "playback",
};

// A model that a device's name can hold without naming that instrument.
bool names_no_instrument(const std::string& model)
{
    const std::vector<std::string> words = words_of(model);
    return std::all_of(words.begin(), words.end(), [](const std::string& word) {
        const bool digits = std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits || std::find(DEVICE_WORDS.begin(), DEVICE_WORDS.end(), word) != DEVICE_WORDS.end();
    });
}

bool same_entry(const instrument_entry& a, const instrument_entry& b)
{
    return a.file == b.file && folded(a.model) == folded(b.model);
}

}  // namespace

std::vector<instrument_entry> instruments_matching(const std::vector<instrument_entry>& entries,
                                                   const std::string& name)
{
    const std::string wanted = folded(name);
    if (wanted.empty())
        return {};
    std::vector<instrument_entry> equal;
    std::vector<instrument_entry> containing;
    for (const instrument_entry& entry : entries) {
        const std::string model = folded(entry.model);
        const std::string maker_and_model = folded(entry.maker) + model;
        if (model == wanted || maker_and_model == wanted)
            equal.push_back(entry);
        else if (maker_and_model.find(wanted) != std::string::npos)
            containing.push_back(entry);
    }
    return equal.empty() ? containing : equal;
}

device_model_match model_named_by_device(const std::vector<instrument_entry>& entries,
                                         const std::string& device_name)
{
    const std::vector<std::string> device_words = words_of(device_name);
    std::vector<instrument_entry> named;
    for (const instrument_entry& entry : entries) {
        const std::string model = folded(entry.model);
        if (model.empty() || names_no_instrument(entry.model) || !holds_as_words(device_words, model))
            continue;
        const bool already = std::any_of(named.begin(), named.end(),
                                         [&](const instrument_entry& other) { return same_entry(entry, other); });
        if (!already)
            named.push_back(entry);
    }
    // A model that another one found holds is only part of that one's name.
    std::vector<instrument_entry> meant;
    for (const instrument_entry& entry : named) {
        const std::string model = folded(entry.model);
        const bool part_of_another = std::any_of(named.begin(), named.end(), [&](const instrument_entry& other) {
            const std::string other_model = folded(other.model);
            return other_model != model && holds_as_words(words_of(other.model), model);
        });
        if (!part_of_another)
            meant.push_back(entry);
    }
    device_model_match match;
    if (meant.size() == 1)
        match.entry = meant.front();
    else if (meant.size() > 1)
        match.rivals = meant;
    return match;
}
