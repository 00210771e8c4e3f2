/*
 * Vector arithmetic over voice signatures. cosine is a plain dot product, so it measures
 * similarity only for unit vectors; isUnit checks for those and centroid relies on it. usable
 * checks the cheap fields first, then the windows' centroid and how well the windows agree.
 */
#include "voices/SpeakerEvidence.h"

#include <algorithm>
#include <cmath>

namespace ondine {

float SpeakerEvidence::cosine(std::span<const float> a, std::span<const float> b) {
    // Extra values in the longer span are ignored, and empty spans leave every sum at 0.
    const std::size_t count = std::min(a.size(), b.size());
    // Eight running sums instead of one: the additions no longer wait on each
    // other, which makes matching against many saved voices several times
    // faster. The result differs from a single running sum only in rounding.
    float sums[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (std::size_t lane = 0; lane < 8; ++lane) sums[lane] += a[i + lane] * b[i + lane];
    }
    // Values left over after whole blocks of eight go into the first lane: for a count of 195, 24
    // blocks cover 192 values and three go here.
    for (; i < count; ++i) sums[0] += a[i] * b[i];
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

bool SpeakerEvidence::isUnit(std::span<const float> vector) {
    if (vector.size() != kDimension) return false;
    if (!std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); })) return false;
    // A vector's cosine with itself is its squared length.
    return std::fabs(cosine(vector, vector) - 1.0f) < 0.02f;
}

std::optional<SpeakerEvidence::Vector> SpeakerEvidence::centroid(std::span<const Vector> vectors) {
    if (vectors.empty()) return std::nullopt;
    Vector sum(kDimension, 0.0f);
    for (const auto& vector : vectors) {
        if (!isUnit(vector)) return std::nullopt;
        for (std::size_t i = 0; i < kDimension; ++i) sum[i] += vector[i];
    }
    const float length = std::sqrt(cosine(sum, sum));
    // Written negated so that a NaN length is refused too.
    if (!(length > 0.0f)) return std::nullopt;
    for (auto& value : sum) value /= length;
    return sum;
}

std::vector<SpeakerEvidence::Vector> SpeakerEvidence::allWindows() const {
    std::vector<Vector> all = windows;
    all.insert(all.end(), confirmations.begin(), confirmations.end());
    return all;
}

bool SpeakerEvidence::usable() const {
    if (signature != modelSignature) return false;
    if (cluster < 1) return false;
    if (!std::isfinite(acceptedSeconds) || acceptedSeconds < 1.4 || acceptedSeconds > 11.0) return false;
    if (windows.size() < 2 || windows.size() > 12) return false;
    if (!std::all_of(windows.begin(), windows.end(), [](const Vector& window) { return isUnit(window); })) return false;
    if (confirmations.size() > 10) return false;
    // Confirmations are measured only against the windows' centroid, never against each other.
    const auto middle = centroid(windows);
    if (!middle) return false;
    for (const auto& confirmation : confirmations) {
        if (!isUnit(confirmation) || cosine(confirmation, *middle) < 0.6f) return false;
    }
    // Every pair of windows must agree, not only neighbouring ones.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        for (std::size_t j = i + 1; j < windows.size(); ++j) {
            if (cosine(windows[i], windows[j]) < 0.55f) return false;
        }
    }
    return true;
}

}  // namespace ondine
