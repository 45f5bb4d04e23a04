// Measures stretches of a recording made by jack_audio_recorder.
// Usage: analyse_audio FILE SAMPLE-RATE [--levels HZ[,HZ...]] FIRST-FRAME END-FRAME [FIRST-FRAME END-FRAME...]
// Prints one line a stretch, of both channels mixed: its peak in dBFS, its fundamental in Hz
// (0 when it has no pitch), then its harmonic profile for a fundamental of 440 Hz, in dB. With
// --levels, the line holds instead the level in dBFS of each frequency given, in their order:
// which of several pitches sound together.

#include "audio_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The frequencies of --levels, or nothing when one is no positive number.
std::optional<std::vector<double>> frequencies_of(const char* list)
{
    std::vector<double> frequencies;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        const double frequency = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(frequency > 0))
            return std::nullopt;
        frequencies.push_back(frequency);
    }
    if (frequencies.empty())
        return std::nullopt;
    return frequencies;
}

}  // namespace

int main(int argc, char** argv)
{
    int first_stretch = 3;
    std::optional<std::vector<double>> levels_of;
    if (argc > 4 && std::strcmp(argv[3], "--levels") == 0) {
        levels_of = frequencies_of(argv[4]);
        if (!levels_of) {
            std::fprintf(stderr, "analyse_audio: --levels takes frequencies in Hz, separated by commas\n");
            return 2;
        }
        first_stretch = 5;
    }
    if (argc < first_stretch + 2 || (argc - first_stretch) % 2 != 0) {
        std::fprintf(stderr, "usage: analyse_audio FILE SAMPLE-RATE [--levels HZ[,HZ...]] FIRST-FRAME END-FRAME...\n");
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
    for (int arg = first_stretch; arg + 1 < argc; arg += 2) {
        const std::size_t first = std::strtoul(argv[arg], nullptr, 10);
        const std::size_t end = std::strtoul(argv[arg + 1], nullptr, 10);
        if (first >= end || end > frame_count) {
            std::fprintf(stderr, "analyse_audio: frames %zu to %zu are not in the recording of %zu\n", first, end,
                         frame_count);
            return 1;
        }
        const std::span<const float> stretch(mixed.data() + first, end - first);
        if (levels_of) {
            const char* separator = "";
            for (const double frequency : *levels_of) {
                std::printf("%s%.2f", separator, level_dbfs(stretch, sample_rate, frequency));
                separator = " ";
            }
            std::printf("\n");
            continue;
        }
        std::printf("%.2f %.2f", peak_dbfs(stretch), fundamental_hz(stretch, sample_rate));
        for (const double harmonic : harmonic_profile(stretch, sample_rate, 440))
            std::printf(" %.2f", harmonic);
        std::printf("\n");
    }
    return 0;
}
