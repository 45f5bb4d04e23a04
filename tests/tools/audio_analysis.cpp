#include "audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double to_db(double amplitude)
{
    return 20 * std::log10(std::max(amplitude, 1e-12));
}

// The amplitude of one frequency: Goertzel's filter over a Hann window, which keeps a strong
// frequency a few hertz away from leaking into it.
double amplitude_at(std::span<const float> samples, double sample_rate, double frequency)
{
    const std::size_t n = samples.size();
    if (n < 2)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sample_rate);
    double s1 = 0;
    double s2 = 0;
    double window_sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        window_sum += hann;
        const double s0 = samples[i] * hann + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / window_sum;
}

}  // namespace

double peak_dbfs(std::span<const float> samples)
{
    float peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return to_db(peak);
}

double fundamental_hz(std::span<const float> samples, double sample_rate)
{
    constexpr double LOWEST_HZ = 50;
    constexpr double HIGHEST_HZ = 4000;
    constexpr double THRESHOLD = 0.15;
    const std::size_t window = samples.size() / 2;
    const auto longest = std::min(window, static_cast<std::size_t>(sample_rate / LOWEST_HZ));
    const auto shortest = static_cast<std::size_t>(sample_rate / HIGHEST_HZ);
    if (longest <= shortest + 2)
        return 0;

    // Cumulative mean normalized difference, lag by lag.
    std::vector<double> normalized(longest + 1, 1.0);
    double running_sum = 0;
    for (std::size_t lag = 1; lag <= longest; ++lag) {
        double difference = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double d = samples[i] - samples[i + lag];
            difference += d * d;
        }
        running_sum += difference;
        normalized[lag] = running_sum > 0 ? difference * static_cast<double>(lag) / running_sum : 1.0;
    }

    std::size_t best = 0;
    for (std::size_t lag = shortest; lag < longest; ++lag) {
        if (normalized[lag] < THRESHOLD) {
            while (lag + 1 < longest && normalized[lag + 1] < normalized[lag])
                ++lag;
            best = lag;
            break;
        }
    }
    if (best == 0)
        return 0;

    // The true minimum lies between samples: fit a parabola through the three around it.
    const double before = normalized[best - 1];
    const double at = normalized[best];
    const double after = normalized[best + 1];
    const double curvature = before - 2 * at + after;
    const double shift = curvature > 0 ? 0.5 * (before - after) / curvature : 0;
    return sample_rate / (static_cast<double>(best) + shift);
}

std::vector<double> harmonic_profile(std::span<const float> samples, double sample_rate, double fundamental)
{
    std::vector<double> magnitudes;
    for (int harmonic = 1; harmonic <= HARMONIC_COUNT; ++harmonic) {
        const double frequency = fundamental * harmonic;
        if (frequency >= sample_rate / 2) {
            magnitudes.push_back(0);
            continue;
        }
        magnitudes.push_back(amplitude_at(samples, sample_rate, frequency));
    }
    const double strongest = *std::max_element(magnitudes.begin(), magnitudes.end());
    std::vector<double> profile;
    for (const double magnitude : magnitudes)
        profile.push_back(std::max(HARMONIC_FLOOR_DB, to_db(magnitude) - to_db(strongest)));
    return profile;
}

double level_dbfs(std::span<const float> samples, double sample_rate, double frequency)
{
    return to_db(amplitude_at(samples, sample_rate, frequency));
}

double timbre_distance_db(const std::vector<double>& a, const std::vector<double>& b)
{
    double total = 0;
    const std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i)
        total += std::fabs(a[i] - b[i]);
    return count == 0 ? 0 : total / static_cast<double>(count);
}
