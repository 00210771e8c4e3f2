/*
 * Makes test signals and measures them. sine builds mono float samples, writeWav stores them
 * through libsndfile, and toneLevel and rms read a level back from captured samples so that tests
 * can compare it with the written amplitude.
 */
#pragma once

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

namespace ondine::testing {

// Writes mono float samples as a 16-bit WAV file (or another format).
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate,
                     int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path.string());
    // With one channel, the number of frames written equals the number of samples.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

inline std::vector<float> sine(double frequency, double seconds, int rate, double amplitude = 0.5) {
    // The sample count is truncated, so 0.1 s at 44100 Hz gives 4410 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// The amplitude of `frequency` in `samples` (Goertzel), as a sine of that
// amplitude would show it.
inline double toneLevel(std::span<const float> samples, double frequency, double rate) {
    // Returning 0 for an empty span avoids a division by zero below.
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push the power slightly below zero, and the max keeps sqrt in range.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A full-length sine of amplitude A gives a magnitude of A·N/2. With A = 0.5 and N = 4800 that
    // is 1200, and 2·1200/4800 gives back 0.5.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

inline double rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace ondine::testing
