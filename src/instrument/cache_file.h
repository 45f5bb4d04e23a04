#pragma once

#include <string>

// Writes `text` to `file`, making its folders: beside it first, then renamed over it, so that a
// reader finds the old file or the new one whole. A cache that cannot be written only makes
// later starts slower, so a failure is silent: false, and nothing left behind.
bool write_cache_file(const std::string& file, const std::string& text);
