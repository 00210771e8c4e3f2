#pragma once

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "voices/SpeakerEvidence.h"

namespace ondine::testing {

using Vector = SpeakerEvidence::Vector;

// The unit vector along axis `axis` of the 192.
inline Vector axis(std::size_t axis) {
    Vector vector(SpeakerEvidence::kDimension, 0.0f);
    vector[axis] = 1.0f;
    return vector;
}

// cos·e[along] + sin·e[away]: a unit vector whose cosine with axis(along) is `cos`.
inline Vector tilted(float cos, std::size_t along = 0, std::size_t away = 1) {
    Vector vector(SpeakerEvidence::kDimension, 0.0f);
    vector[along] = cos;
    vector[away] = std::sqrt(1.0f - cos * cos);
    return vector;
}

// The normalised sum of weighted axes.
inline Vector mix(std::initializer_list<std::pair<std::size_t, float>> parts) {
    Vector vector(SpeakerEvidence::kDimension, 0.0f);
    float squares = 0.0f;
    for (const auto& [index, weight] : parts) {
        vector[index] += weight;
    }
    for (const float value : vector) squares += value * value;
    for (float& value : vector) value /= std::sqrt(squares);
    return vector;
}

// Evidence that passes every check: `windows` copies of one signature.
inline SpeakerEvidence evidenceOf(const Vector& voice, int cluster = 1, double seconds = 4.0, std::size_t windows = 2,
                                  std::size_t confirmations = 0) {
    SpeakerEvidence evidence;
    evidence.signature = std::string(SpeakerEvidence::modelSignature);
    evidence.cluster = cluster;
    evidence.acceptedSeconds = seconds;
    evidence.windows.assign(windows, voice);
    evidence.confirmations.assign(confirmations, voice);
    return evidence;
}

}  // namespace ondine::testing
