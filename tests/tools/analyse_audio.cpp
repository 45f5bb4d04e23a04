// Measures stretches of a recording made by jack_audio_recorder.
// Usage: analyse_audio FILE SAMPLE-RATE FIRST-FRAME END-FRAME [FIRST-FRAME END-FRAME...]
// Prints one line a stretch, of both channels mixed: its peak in dBFS, its fundamental in Hz
// (0 when it has no pitch), then its harmonic profile for a fundamental of 440 Hz, in dB.

#include "audio_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 5 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: analyse_audio FILE SAMPLE-RATE FIRST-FRAME END-FRAME...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t frame_count = bytes.size() / (2 * sizeof(float));
    std::vector<float> mixed(frame_count);
    for (std::size_t i = 0; i < frame_count; ++i) {
        float frame[2];
        std::memcpy(frame, bytes.data() + i * sizeof frame, sizeof frame);
        mixed[i] = (frame[0] + frame[1]) / 2;
    }
    const double sample_rate = std::strtod(argv[2], nullptr);
    for (int arg = 3; arg + 1 < argc; arg += 2) {
        const std::size_t first = std::strtoul(argv[arg], nullptr, 10);
        const std::size_t end = std::strtoul(argv[arg + 1], nullptr, 10);
        if (first >= end || end > frame_count) {
            std::fprintf(stderr, "analyse_audio: frames %zu to %zu are not in the recording of %zu\n", first, end,
                         frame_count);
            return 1;
        }
        const std::span<const float> stretch(mixed.data() + first, end - first);
        std::printf("%.2f %.2f", peak_dbfs(stretch), fundamental_hz(stretch, sample_rate));
        for (const double harmonic : harmonic_profile(stretch, sample_rate, 440))
            std::printf(" %.2f", harmonic);
        std::printf("\n");
    }
    return 0;
}
