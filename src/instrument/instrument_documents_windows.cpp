// What the Windows build has of instrument documents. MIDNAM is XML, read by pugixml, which
// Debian builds for Linux only: -i takes a Cakewalk .ins file there. Nor are there shared folders
// of documents to look in (Ardour's patch files and vmpk's Cakewalk file are installed where each
// program alone knows), nor a cache of what was read.

#include "instrument_catalog.h"
#include "midnam_document.h"
#include "tone_cache.h"

namespace {

constexpr const char* NO_MIDNAM = "tonestep for Windows reads Cakewalk .ins files only, no MIDNAM documents";

}  // namespace

std::vector<std::string> instrument_folders()
{
    return {};
}

std::vector<instrument_entry> installed_instruments()
{
    return {};
}

std::string instrument_cache_folder()
{
    return "";
}

std::optional<std::vector<instrument_entry>> read_midnam_entries(const std::string&, std::string& problem)
{
    problem = NO_MIDNAM;
    return std::nullopt;
}

std::optional<instrument> read_midnam_instrument(const std::string&, const std::string&, std::string& problem)
{
    problem = NO_MIDNAM;
    return std::nullopt;
}

std::optional<instrument> read_through_tone_cache(const std::string& path, const std::string& model,
                                                  const std::string&, document_reader read, std::string& problem)
{
    return read(path, model, problem);
}
