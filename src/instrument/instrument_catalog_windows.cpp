#include "instrument_catalog.h"

// Windows has no shared folders of instrument documents to look in (Ardour's patch files and
// vmpk's Cakewalk file are installed where each program alone knows): -i takes a file there.

std::vector<std::string> instrument_folders()
{
    return {};
}

std::vector<instrument_entry> installed_instruments()
{
    return {};
}
