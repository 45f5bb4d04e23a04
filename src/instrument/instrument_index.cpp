#include "instrument_index.h"

#include <charconv>
#include <utility>
#include <cstddef>

namespace {

// The first line: an index of another layout, or a file that is no index, is read as none.
constexpr std::string_view HEADER = "tonestep instrument index 1";
constexpr std::string_view DOCUMENT = "document";
constexpr std::string_view MODEL = "model";
constexpr std::string_view READABLE = "read";
constexpr std::string_view UNREADABLE = "unreadable";

// Fields are separated by tabs and records by line feeds: those, carriage returns and the
// backslash are written as "\t", "\n", "\r" and "\\" within a field.
std::string escaped(std::string_view field)
{
    std::string text;
    for (const char c : field) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        default: text += c;
        }
    }
    return text;
}

std::optional<std::string> unescaped(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\r')
            return std::nullopt;
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\': text += '\\'; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        default: return std::nullopt;
        }
    }
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

template <typename Number>
std::optional<Number> number_in(std::string_view field)
{
    Number value{};
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    if (field.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

bool read_document(const std::vector<std::string_view>& fields, indexed_document& document)
{
    if (fields.size() != 5)
        return false;
    const auto path = unescaped(fields[1]);
    const auto size = number_in<std::uint64_t>(fields[2]);
    const auto modified = number_in<std::int64_t>(fields[3]);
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
            if (fields.size() != 3 || documents.empty() || !documents.back().readable)
                return std::nullopt;
            const auto maker = unescaped(fields[1]);
            const auto model = unescaped(fields[2]);
            if (!maker || !model)
                return std::nullopt;
            documents.back().entries.push_back({*maker, *model, documents.back().path});
        } else {
            return std::nullopt;
        }
    }
    return documents;
}
