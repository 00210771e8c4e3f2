#include "platform/Decimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondine {
namespace {

// Input samples the filter spans per output sample. See the header for what
// this buys; the window's shape comes from the stopband depth it aims for.
constexpr std::size_t tapsPerOutput = 64;
constexpr double stopbandDecibels = 65;
// The cutoff, as a fraction of the output rate: halfway between the top of
// the passband (7/16) and the output's Nyquist limit (8/16).
constexpr double cutoff = 15.0 / 32.0;

std::vector<float> lowPass(std::uint32_t factor, std::size_t half) {
    const double beta = 0.1102 * (stopbandDecibels - 8.7);  // Kaiser's rule for the window's shape
    const double band = 2 * cutoff / factor;                // cutoff as a fraction of the input's Nyquist limit
    std::vector<double> taps(2 * half + 1);
    double sum = 0;
    for (std::size_t n = 0; n < taps.size(); ++n) {
        const double offset = static_cast<double>(n) - static_cast<double>(half);
        const double x = std::numbers::pi * band * offset;
        const double sinc = offset == 0 ? 1.0 : std::sin(x) / x;
        const double edge = offset / static_cast<double>(half);
        const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(1 - edge * edge)) / std::cyl_bessel_i(0.0, beta);
        taps[n] = band * sinc * window;
        sum += taps[n];
    }
    // Unity gain at 0 Hz exactly, whatever the window did to it.
    std::vector<float> result(taps.size());
    for (std::size_t n = 0; n < taps.size(); ++n) result[n] = static_cast<float>(taps[n] / sum);
    return result;
}

// The filter's inner loop. Eight running sums in lanes of their own let the
// compiler use vector instructions without reordering a single float sum (it
// may not do that on its own), and the fixed order keeps every output the
// same however the input was cut up.
float dot(const float* x, const float* h, std::size_t count) {
    constexpr std::size_t lanes = 8;
    float lane[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) lane[j] += x[i + j] * h[i + j];
    float sum = 0;
    for (; i < count; ++i) sum += x[i] * h[i];
    for (float partial : lane) sum += partial;
    return sum;
}

}  // namespace

Decimator::Decimator(std::uint32_t factor)
    : factor_(factor), half_(tapsPerOutput / 2 * factor), taps_(lowPass(factor, half_)) {
    reset();
}

void Decimator::reset() {
    // The audio is silence before it starts.
    history_.assign(half_, 0.0f);
    windowStart_ = 0;
    received_ = 0;
    produced_ = 0;
    finalCount_ = 0;
    finished_ = false;
}

void Decimator::push(const float* samples, std::size_t count) {
    // Dropping what no window needs any more only once it is at least half the
    // buffer moves each sample a bounded number of times.
    if (windowStart_ > 0 && windowStart_ >= history_.size() / 2) {
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(windowStart_));
        windowStart_ = 0;
    }
    history_.insert(history_.end(), samples, samples + count);
    received_ += count;
}

void Decimator::finish() {
    if (finished_) return;
    finished_ = true;
    finalCount_ = received_ / factor_;
    history_.resize(history_.size() + half_, 0.0f);
}

std::size_t Decimator::pull(float* out, std::size_t capacity) {
    const std::size_t length = taps_.size();
    std::size_t written = 0;
    while (written < capacity && windowStart_ + length <= history_.size() && !(finished_ && produced_ == finalCount_)) {
        out[written++] = dot(history_.data() + windowStart_, taps_.data(), length);
        windowStart_ += factor_;
        ++produced_;
    }
    return written;
}

}  // namespace ondine
