/*
 * Converts the catalog's list of documents to tab-separated lines and back. Each document line is
 * followed by the model lines that belong to it, so a model's owner is known only by position.
 * parse_index reads the lines in order, adds each model to the latest document, and gives up the
 * whole result at the first line that does not fit.
 */
#include "instrument_index.h"

#include "cache_fields.h"

#include <utility>
#include <cstddef>

namespace {

// The first line: an index of another layout, or a file that is no index, is read as none.
constexpr std::string_view HEADER = "tonestep instrument index 1";
constexpr std::string_view DOCUMENT = "document";
constexpr std::string_view MODEL = "model";
constexpr std::string_view READABLE = "read";
constexpr std::string_view UNREADABLE = "unreadable";

bool read_document(const std::vector<std::string_view>& fields, indexed_document& document)
{
    if (fields.size() != 5)
        return false;
    const auto path = unescaped(fields[1]);
    const auto size = number_in<std::uint64_t>(fields[2]);
    const auto modified = number_in<std::int64_t>(fields[3]);
    // The state must be one of the two known words; any other is a fault, not a false. Nothing is
    // stored in `document` until all the fields have passed.
    if (!path || path->empty() || !size || !modified || (fields[4] != READABLE && fields[4] != UNREADABLE))
        return false;
    document.path = *path;
    document.size = *size;
    document.modified_ns = *modified;
    document.readable = fields[4] == READABLE;
    return true;
}

}  // namespace

std::string index_text(const std::vector<indexed_document>& documents)
{
    std::string text{HEADER};
    text += '\n';
    for (const indexed_document& document : documents) {
        // The fields stand in the order read_document expects. Paths and names are escaped because
        // the parser splits at newlines and tabs before it unescapes: a raw tab in a path would
        // make six fields of five.
        text += std::string{DOCUMENT} + '\t' + escaped(document.path) + '\t' + std::to_string(document.size) + '\t' +
                std::to_string(document.modified_ns) + '\t' +
                std::string{document.readable ? READABLE : UNREADABLE} + '\n';
        for (const instrument_entry& entry : document.entries)
            text += std::string{MODEL} + '\t' + escaped(entry.maker) + '\t' + escaped(entry.model) + '\n';
    }
    return text;
}

std::optional<std::vector<indexed_document>> parse_index(std::string_view text)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;  // cut short
    // The final newline ends the last line and starts no other, so it is cut off before the split.
    std::vector<std::string_view> lines = split(text.substr(0, text.size() - 1), '\n');
    if (lines.empty() || lines.front() != HEADER)
        return std::nullopt;
    std::vector<indexed_document> documents;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> fields = split(lines[i], '\t');
        if (fields.front() == DOCUMENT) {
            indexed_document document;
            if (!read_document(fields, document))
                return std::nullopt;
            documents.push_back(std::move(document));
        } else if (fields.front() == MODEL) {
            // A model needs a document before it, and one marked as read, since a document that
            // failed to parse has no entries.
            if (fields.size() != 3 || documents.empty() || !documents.back().readable)
                return std::nullopt;
            const auto maker = unescaped(fields[1]);
            const auto model = unescaped(fields[2]);
            if (!maker || !model)
                return std::nullopt;
            // The file is not stored in the model line but taken from the owning document.
            documents.back().entries.push_back({*maker, *model, documents.back().path});
        } else {
            return std::nullopt;
        }
    }
    return documents;
}
