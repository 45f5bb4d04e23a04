#pragma once

#include "midi/short_message.h"
#include "named_tone.h"
#include "shared_text.h"

#include <array>
#include <memory>
#include <string>

// An instrument as a document describes it: who made it, and the tones it names on each
// channel.
struct instrument {
    std::string maker;
    std::string model;
    std::string file;
    // Indexed by channel, counted from 0. Channels that share a document's name set share a
    // list; a channel the document names nothing on has none (null).
    std::array<std::shared_ptr<const tone_list>, CHANNEL_COUNT> channel_tones;
};

// How an instrument is called to its user: its maker and model, or the model alone where the
// document names no maker (a Cakewalk file). As its document wrote it: print it through printable().
inline std::string instrument_name(const std::string& maker, const std::string& model)
{
    return maker.empty() ? model : maker + " " + model;
}

// One instrument a document describes, as listed without reading all its tones. The entries of
// one document share its maker and its path: a copy of either is a pointer's.
struct instrument_entry {
    shared_text maker;  // empty where the document does not say (a Cakewalk file)
    std::string model;  // for a Cakewalk file, the instrument's name in it
    shared_text file;
};
