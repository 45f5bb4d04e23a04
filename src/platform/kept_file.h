#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A small file of the user's that a run reads at its start and writes again, whole, while it
// runs (the marks file), which other runs of tonestep may write at the same time. The path is
// UTF-8 on Windows, as the command line gives it there.

// Reads the file, or gives "" when there is none yet. Refused (nullopt, and `problem` says why in
// a few words that follow "cannot use FILE as ...: ") when it cannot be read, is no regular file
// (never waited on, as a named pipe would be), is larger than `largest` bytes, or could not be
// written again in its place.
std::optional<std::string> read_kept_file(const std::string& path, std::size_t largest, std::string& problem);

// Puts change(what the file holds now) in the file's place: read again under a lock that other
// runs take to do the same, so that what another wrote meanwhile is what is changed, written
// beside it in full, synced, and renamed over it with its permissions, so that it is never found
// half written, whenever the program is killed or the disk fills. False, with `problem`, when it
// could not be done; the file is then as it was.
bool rewrite_kept_file(const std::string& path, std::size_t largest,
                       const std::function<std::string(std::string_view)>& change, std::string& problem);
