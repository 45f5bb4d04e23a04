// libFuzzer target for the catalog's index, which anyone who can write to the cache folder may
// have changed: whatever its text, reading it ends, an index it accepts keeps to the catalog's
// bounds, and is written back as the same documents and entries.

#include "instrument/instrument_bounds.h"
#include "instrument/instrument_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

bool same(const std::vector<indexed_document>& a, const std::vector<indexed_document>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].state != b[i].state || a[i].readable != b[i].readable ||
            a[i].entries.size() != b[i].entries.size())
            return false;
        for (std::size_t j = 0; j < a[i].entries.size(); ++j) {
            const instrument_entry& x = a[i].entries[j];
            const instrument_entry& y = b[i].entries[j];
            if (x.maker != y.maker || x.model != y.model || x.file != y.file || x.file != a[i].path)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const auto documents = parse_index(text);
    if (!documents)
        return 0;
    require(documents->size() <= MOST_DOCUMENTS);
    std::size_t entries = 0;
    for (const indexed_document& document : *documents) {
        require(!document.path.empty() && document.path.str().size() <= LONGEST_PATH);
        require(document.readable || document.entries.empty());
        require(document.entries.size() <= MOST_MODELS);
        for (const instrument_entry& entry : document.entries)
            require(entry.maker.str().size() <= LONGEST_MAKER && entry.model.size() <= LONGEST_MODEL);
        entries += document.entries.size();
    }
    require(entries <= MOST_ENTRIES);
    const auto again = parse_index(index_text(*documents));
    require(again.has_value() && same(*documents, *again));
    return 0;
}
