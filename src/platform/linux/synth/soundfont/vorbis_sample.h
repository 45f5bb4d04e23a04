#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A SoundFont 3 sample: one Ogg Vorbis stream of one channel, decoded by libsndfile (opened
// while the program runs, as FluidSynth itself brings it along). False, with nothing decoded,
// when libsndfile is not there, or the stream is damaged: not one channel, or not as long as its
// own header says, or of no length that a sample can have.
bool decode_vorbis_sample(std::span<const std::byte> stream, std::vector<std::int16_t>& words);
