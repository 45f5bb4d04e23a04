// libFuzzer target for telling a file's kind from its first bytes: whatever they are, the kind
// is one of those there are, only the first bytes looked at count, and a SoundFont's mark is
// what makes one.

#include "instrument/file_kind.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const file_kind kind = kind_of_file(bytes);
    require(kind == file_kind::other || kind == file_kind::soundfont || kind == file_kind::midnam_document ||
            kind == file_kind::cakewalk_instruments);
    require(kind_of_file(bytes.substr(0, FILE_KIND_BYTES)) == kind);
    require((kind == file_kind::soundfont) == starts_as_soundfont(bytes));
    return 0;
}
