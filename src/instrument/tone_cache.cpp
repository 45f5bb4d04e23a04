#include "tone_cache.h"

#include "cache_fields.h"
#include "cache_file.h"
#include "document_file.h"
#include "instrument_bounds.h"

#include <cstddef>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The first line: a cache of another layout, or a file that is none, is read as no cache.
constexpr std::string_view HEADER = "tonestep tones 2";
constexpr std::string_view DOCUMENT = "document";
constexpr std::string_view INSTRUMENT = "instrument";
constexpr std::string_view WARNING = "warning";
constexpr std::string_view LIST = "list";
constexpr std::string_view TONE = "tone";
constexpr std::string_view CHANNELS = "channels";
constexpr std::string_view NO_LIST = "-";
constexpr std::size_t TONE_FIELDS = 6;  // "tone", bank MSB and LSB, program, channel, name
constexpr int HIGHEST_DATA_BYTE = 127;
// The channel field of a tone a document's reader makes: the run's own, or the percussion
// channel for a drum kit a Cakewalk file marks.
constexpr int RUN_CHANNEL = -1;
// What a reader warns of quotes a few names of the document, each cut to a few dozen bytes.
constexpr std::size_t LONGEST_WARNING = 4096;
// The largest cache the bounds let a document's reader make, that it is never too large to be
// read back: MOST_TONES tones of the longest names, with their numbers, and the lines around them
// (each list's, the key's, the instrument's, the warning's, the channels'), with room.
constexpr std::size_t LONGEST_TONE_LINE =
    sizeof "tone\t127\t127\t127\t-1\t" + ESCAPED_BYTE_LENGTH * LONGEST_NAME;  // sizeof counts the line feed
constexpr std::size_t MAX_CACHE_BYTES =
    MOST_TONES * LONGEST_TONE_LINE +
    ESCAPED_BYTE_LENGTH * (LONGEST_PATH + LONGEST_MODEL + LONGEST_MAKER + LONGEST_MODEL + LONGEST_WARNING) + 64 * 1024;

std::string key_line(const tone_cache_key& key)
{
    std::string line{DOCUMENT};
    for (const std::string& field : {escaped(key.path), escaped(key.model), std::to_string(key.state.size),
                                     std::to_string(key.state.modified_ns), std::to_string(key.state.changed_ns),
                                     std::to_string(key.state.inode), std::to_string(key.state.device)})
        line += '\t' + field;
    return line;
}

// A number as tone_cache_text writes it, no other spelling ("07", "-0"), so that a cache read
// back is the text that was written; within [lowest, highest].
std::optional<int> written_number(std::string_view field, int lowest, int highest)
{
    const auto value = number_in<int>(field);
    if (!value || *value < lowest || *value > highest || std::to_string(*value) != field)
        return std::nullopt;
    return value;
}

std::optional<named_tone> tone_in(const std::vector<std::string_view>& fields)
{
    const auto msb = written_number(fields[1], -1, HIGHEST_DATA_BYTE);
    const auto lsb = written_number(fields[2], -1, HIGHEST_DATA_BYTE);
    const auto program = written_number(fields[3], 0, HIGHEST_DATA_BYTE);
    const auto channel = written_number(fields[4], RUN_CHANNEL, PERCUSSION_CHANNEL);
    auto name = unescaped_within(fields[5], LONGEST_NAME);
    const bool channel_read = channel && (*channel == RUN_CHANNEL || *channel == PERCUSSION_CHANNEL);
    if (!msb || !lsb || !program || !channel_read || !name)
        return std::nullopt;
    named_tone tone;
    tone.bank_msb = *msb;
    tone.bank_lsb = *lsb;
    tone.program = *program;
    tone.channel = *channel;
    tone.name = std::move(*name);
    return tone;
}

// The lists each channel uses, by their place among `lists`; each list is used, and named in
// the order the channels first use it, as tone_cache_text writes them.
bool assign_channels(const std::vector<std::string_view>& fields, std::vector<tone_list>& lists, instrument& read)
{
    std::vector<std::shared_ptr<const tone_list>> shared;
    for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const std::string_view field = fields[channel + 1];
        if (field == NO_LIST)
            continue;
        const auto index = written_number(field, 0, static_cast<int>(lists.size()) - 1);
        if (!index || static_cast<std::size_t>(*index) > shared.size())
            return false;
        if (static_cast<std::size_t>(*index) == shared.size())
            shared.push_back(std::make_shared<const tone_list>(std::move(lists[shared.size()])));
        read.channel_tones[channel] = shared[static_cast<std::size_t>(*index)];
    }
    return shared.size() == lists.size();
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325)
{
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return hash;
}

}  // namespace

std::optional<tone_cache_key> tone_cache_key_of(const std::string& path, const std::string& model)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return std::nullopt;
    return tone_cache_key{path, model, document_state_of(status)};
}

std::string tone_cache_text(const tone_cache_key& key, const instrument& read, std::string_view warning)
{
    std::string text{HEADER};
    text += '\n' + key_line(key) + '\n';
    text += std::string{INSTRUMENT} + '\t' + escaped(read.maker) + '\t' + escaped(read.model) + '\n';
    text += std::string{WARNING} + '\t' + escaped(warning) + '\n';
    // Each list once, however many channels share it.
    std::vector<const tone_list*> lists;
    std::string channels{CHANNELS};
    for (const auto& tones : read.channel_tones) {
        if (!tones) {
            channels += '\t' + std::string{NO_LIST};
            continue;
        }
        std::size_t index = 0;
        while (index < lists.size() && lists[index] != tones.get())
            ++index;
        if (index == lists.size()) {
            lists.push_back(tones.get());
            text += std::string{LIST} + '\n';
            for (const named_tone& tone : *tones)
                text += std::string{TONE} + '\t' + std::to_string(tone.bank_msb) + '\t' +
                        std::to_string(tone.bank_lsb) + '\t' + std::to_string(tone.program) + '\t' +
                        std::to_string(tone.channel) + '\t' + escaped(tone.name) + '\n';
        }
        channels += '\t' + std::to_string(index);
    }
    return text + channels + '\n';
}

std::optional<instrument> parse_tone_cache(std::string_view text, const tone_cache_key& key, std::string& warning)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;  // cut short
    cache_lines lines(text);
    if (lines.next() != HEADER || lines.next() != key_line(key))
        return std::nullopt;

    instrument read;
    read.file = key.path;
    const auto names = fields_of(lines.next().value_or(""), 3);
    if (!names || (*names)[0] != INSTRUMENT)
        return std::nullopt;
    auto maker = unescaped_within((*names)[1], LONGEST_MAKER);
    auto model = unescaped_within((*names)[2], LONGEST_MODEL);
    const auto warned = fields_of(lines.next().value_or(""), 2);
    if (!maker || !model || !warned || (*warned)[0] != WARNING)
        return std::nullopt;
    auto warning_read = unescaped_within((*warned)[1], LONGEST_WARNING);
    if (!warning_read)
        return std::nullopt;
    read.maker = std::move(*maker);
    read.model = std::move(*model);

    std::vector<tone_list> lists;
    std::size_t tones = 0;
    for (;;) {
        const std::optional<std::string_view> line = lines.next();
        if (!line)
            return std::nullopt;
        if (*line == LIST) {
            // Each list is some channel's: there are no more than channels.
            if (lists.size() == CHANNEL_COUNT)
                return std::nullopt;
            lists.emplace_back();
            continue;
        }
        if (line->starts_with(CHANNELS)) {
            const auto channels = fields_of(*line, CHANNEL_COUNT + 1);
            if (!channels || (*channels)[0] != CHANNELS || !assign_channels(*channels, lists, read) || !lines.done())
                return std::nullopt;
            break;
        }
        const auto fields = fields_of(*line, TONE_FIELDS);
        if (!fields || (*fields)[0] != TONE || lists.empty() || tones++ == MOST_TONES)
            return std::nullopt;
        auto tone = tone_in(*fields);
        if (!tone)
            return std::nullopt;
        lists.back().push_back(std::move(*tone));
    }
    warning = std::move(*warning_read);
    return read;
}

std::string tone_cache_file(const std::string& folder, const tone_cache_key& key)
{
    // Named by the document and the model asked for; the key inside the file tells two that
    // share a name apart.
    const std::uint64_t hash = fnv1a(key.model, fnv1a(std::string_view{key.path.c_str(), key.path.size() + 1}));
    constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string name = folder + "/tones-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += HEX_DIGITS[(hash >> shift) & 0xf];
    return name;
}

std::optional<instrument> read_through_tone_cache(const std::string& path, const std::string& model,
                                                  const std::string& folder, document_reader read,
                                                  std::string& problem)
{
    const std::optional<tone_cache_key> key = folder.empty() ? std::nullopt : tone_cache_key_of(path, model);
    if (!key)
        return read(path, model, problem);
    const std::string file = tone_cache_file(folder, *key);
    std::string unread;
    if (std::optional<document_bytes> cached = read_document_file(file, MAX_CACHE_BYTES, unread))
        if (std::optional<instrument> hit = parse_tone_cache(cached->text(), *key, problem))
            return hit;
    // Told apart from what the caller held: a reader may leave it as it was when it has nothing
    // to warn of.
    std::string told;
    std::optional<instrument> result = read(path, model, told);
    if (result)
        write_cache_file(file, tone_cache_text(*key, *result, told));
    problem = std::move(told);
    return result;
}
