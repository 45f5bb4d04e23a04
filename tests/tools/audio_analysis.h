#pragma once

#include <span>
#include <vector>

// Measurements of recorded or rendered sound, for the tests of the built-in synthesizer.

double peak_dbfs(std::span<const float> samples);

// The pitch period found by the YIN method, as a frequency; 0 when the sound has no pitch.
double fundamental_hz(std::span<const float> samples, double sample_rate);

// The strength of the first few harmonics of fundamental, in dB below the strongest of them
// and no lower than HARMONIC_FLOOR_DB: what makes one instrument sound unlike another.
constexpr int HARMONIC_COUNT = 16;
constexpr double HARMONIC_FLOOR_DB = -60;
std::vector<double> harmonic_profile(std::span<const float> samples, double sample_rate, double fundamental);

// The level of one frequency in the sound, in dBFS: a sine of that frequency at full scale is 0 dB.
// What tells which of several pitches sound together, where a single fundamental cannot.
double level_dbfs(std::span<const float> samples, double sample_rate, double frequency);

// How far apart two harmonic profiles are: the mean difference, in dB, harmonic by harmonic.
double timbre_distance_db(const std::vector<double>& a, const std::vector<double>& b);
