#pragma once

#include "instrument/tone_cache.h"

// The key the tones cache's fuzz target reads every cache with, and that its seeds are written for:
// those in tone_cache_corpus/, and those make_tone_cache_seeds writes from the installed documents.
inline tone_cache_key tone_cache_seed_key()
{
    tone_cache_key key;
    key.path = "/fuzz/instrument.midnam";
    key.model = "TX-1";
    key.state.size = 4096;
    key.state.modified_ns = 1'700'000'000'123'456'789;
    key.state.changed_ns = 1'700'000'000'987'654'321;
    key.state.inode = 42;
    key.state.device = 2049;
    return key;
}
