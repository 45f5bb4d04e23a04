/*
 * Turns the remembered documents into lines of tab-separated fields and back again. Each
 * document's line is followed by one line for each of its models, so a model line belongs to the
 * nearest document line above it. Reading builds the list in that order and gives up the whole of
 * it at the first line that does not fit, so a caller never gets part of an index.
 */
#include "instrument_index.h"

#include "cache_fields.h"
#include "instrument_bounds.h"

#include <cstddef>
#include <utility>

namespace {

// The first line: an index of another layout, or a file that is no index, is read as none.
constexpr std::string_view HEADER = "tonestep instrument index 2";
// Writing and reading share these words; a change to them or to the order of fields needs a new
// number in the header, or an older index would be misread.
constexpr std::string_view DOCUMENT = "document";
constexpr std::string_view MODEL = "model";
constexpr std::string_view READABLE = "read";
constexpr std::string_view UNREADABLE = "unreadable";
// "document", the path, the five numbers of its state, and whether it was read.
constexpr std::size_t DOCUMENT_FIELDS = 8;
constexpr std::size_t MODEL_FIELDS = 3;  // "model", the maker, the model

bool read_document(const std::vector<std::string_view>& fields, indexed_document& document)
{
    auto path = unescaped_within(fields[1], LONGEST_PATH);
    const auto size = number_in<std::uint64_t>(fields[2]);
    const auto modified = number_in<std::int64_t>(fields[3]);
    const auto changed = number_in<std::int64_t>(fields[4]);
    const auto inode = number_in<std::uint64_t>(fields[5]);
    const auto device = number_in<std::uint64_t>(fields[6]);
    if (!path || path->empty() || !size || !modified || !changed || !inode || !device ||
        (fields[7] != READABLE && fields[7] != UNREADABLE))
        return false;
    document.path = std::move(*path);
    // Filled by position: fields 2 to 6 are size, modified, changed, inode and device, in the
    // order index_text writes them.
    document.state = {*size, *modified, *changed, *inode, *device};
    document.readable = fields[7] == READABLE;
    return true;
}

}  // namespace

std::string index_text(const std::vector<indexed_document>& documents)
{
    std::string text{HEADER};
    text += '\n';
    for (const indexed_document& document : documents) {
        const document_state& state = document.state;
        // Escaped because a raw tab or newline in a path would read as the end of a field or line.
        text += std::string{DOCUMENT} + '\t' + escaped(document.path.str());
        for (const std::string& number : {std::to_string(state.size), std::to_string(state.modified_ns),
                                          std::to_string(state.changed_ns), std::to_string(state.inode),
                                          std::to_string(state.device)})
            text += '\t' + number;
        text += '\t' + std::string{document.readable ? READABLE : UNREADABLE} + '\n';
        // Entries belong only to a readable document: parse_index refuses a model line after an
        // unreadable one.
        for (const instrument_entry& entry : document.entries)
            text += std::string{MODEL} + '\t' + escaped(entry.maker.str()) + '\t' + escaped(entry.model) + '\n';
    }
    return text;
}

std::optional<std::vector<indexed_document>> parse_index(std::string_view text)
{
    // Every line is written with its newline, so a last line without one was not written whole.
    if (text.empty() || text.back() != '\n')
        return std::nullopt;  // cut short
    cache_lines lines(text);
    if (lines.next() != HEADER)
        return std::nullopt;
    std::vector<indexed_document> documents;
    std::size_t entries = 0;
    while (const std::optional<std::string_view> line = lines.next()) {
        // Only a quick sorting by prefix: a line starting "models" comes in here too, and the
        // exact comparison of its first field refuses it.
        if (line->starts_with(MODEL)) {
            const auto fields = fields_of(*line, MODEL_FIELDS);
            if (!fields || (*fields)[0] != MODEL || documents.empty() || !documents.back().readable)
                return std::nullopt;
            indexed_document& document = documents.back();
            // The count is compared before it rises: with a bound of 3, the entries that find 0, 1
            // and 2 pass, and the fourth finds 3 and is refused.
            if (document.entries.size() == MOST_MODELS || entries++ == MOST_ENTRIES)
                return std::nullopt;
            auto maker = unescaped_within((*fields)[1], LONGEST_MAKER);
            auto model = unescaped_within((*fields)[2], LONGEST_MODEL);
            if (!maker || !model)
                return std::nullopt;
            // The models of one maker, as a document lists them, share its name.
            const bool same_maker = !document.entries.empty() && document.entries.back().maker.str() == *maker;
            document.entries.push_back(
                {same_maker ? document.entries.back().maker : shared_text(std::move(*maker)), std::move(*model),
                 document.path});
            continue;
        }
        const auto fields = fields_of(*line, DOCUMENT_FIELDS);
        indexed_document document;
        // The bound is tested before the fields are parsed, so a document too many is refused
        // without being read.
        if (!fields || (*fields)[0] != DOCUMENT || documents.size() == MOST_DOCUMENTS ||
            !read_document(*fields, document))
            return std::nullopt;
        documents.push_back(std::move(document));
    }
    return documents;
}
