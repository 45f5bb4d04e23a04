#pragma once

#include "instrument.h"
#include "instrument_matching.h"

#include <optional>
#include <string>
#include <vector>

// Where instrument documents are found, and which one a name or a device means.

// The folders looked in, in order: Ardour's patch-file folders (every installed version),
// $XDG_DATA_HOME/tonestep/instruments (or ~/.local/share/...), /usr/share/tonestep/instruments,
// and vmpk's folder of Cakewalk files.
std::vector<std::string> instrument_folders();

// Every instrument those folders describe, one entry per model, sorted by maker and model.
// Kept in an index under $XDG_CACHE_HOME/tonestep, made again when a file in them changes, so
// that a start does not read every document.
std::vector<instrument_entry> installed_instruments();

// The same, from these folders, remembered in this index file (empty: none).
std::vector<instrument_entry> instruments_in(const std::vector<std::string>& folders, const std::string& index_file);

// Where what is read of instrument documents is kept between runs: $XDG_CACHE_HOME/tonestep (or
// ~/.cache/tonestep); empty when there is neither.
std::string instrument_cache_folder();

// Where installed_instruments keeps its index: empty when there is no cache folder.
std::string instrument_index_file();

// The patch-file folders of every Ardour version installed under a share folder such as
// /usr/share, the latest version's first.
std::vector<std::string> ardour_patch_folders(const std::string& share_folder);
