#pragma once

#include <cstddef>

// How much of an instrument document, and of what is kept of it between runs, is taken: far past
// what any real instrument needs, so that what a hostile or broken file makes the readers hold
// stays within a few tens of megabytes. What passes a bound is left out (that model, that bank,
// that patch) and said in one line; an index or a cache past one is no index or cache of ours.
//
// The figures that each bound is measured against come from the documents users have: Ardour's
// 454 MIDNAM documents (ardour-data) and vmpk's Cakewalk file, gmgsxg.ins.

// A document's bytes. Ardour's largest, the SC-88 Pro's, is 477 KB; vmpk's file 72 KB.
constexpr std::size_t LARGEST_DOCUMENT = 16 * 1024 * 1024;

// The tones one instrument is read with, all its channels together: what a document's patch
// lists make, bank by bank, where one list may serve any number of banks. The most any installed
// document names is the Roland XV-88's 3,029 (2,805 in one name set, the XV-3080's); Roland's
// Integra-7 names over 6,000, and this is ten times that. At the longest names, 20 MB.
constexpr std::size_t MOST_TONES = 65536;

// The models one document lists (a Cakewalk file's instruments). Ardour's documents list three
// at most (the Access Virus B, KB and Indigo), vmpk's file six.
constexpr std::size_t MOST_MODELS = 1024;

// The instruments the catalog lists from every folder together, each an entry of its index:
// Ardour installs 419 models, vmpk 6. The documents it remembers are bounded alike.
constexpr std::size_t MOST_ENTRIES = 16384;
constexpr std::size_t MOST_DOCUMENTS = 16384;

// The length in bytes of a tone's name, a maker's, a model's. The longest installed are 55 (a
// patch of Alesis's MicroVerb 4), 40 (a maker: "Eastwest Hollywood Orchestral Percussion") and 37
// (a model of Eastwest's strings); vmpk's file has none longer than 29.
constexpr std::size_t LONGEST_NAME = 255;
constexpr std::size_t LONGEST_MAKER = 255;
constexpr std::size_t LONGEST_MODEL = 255;

// The length of a document's path: Linux's PATH_MAX, the longest path it opens. Ardour's are
// under 100 bytes.
constexpr std::size_t LONGEST_PATH = 4096;
