#pragma once

#include <cstdint>

#include "platform/AudioBuffer.h"

namespace ondine {

// Measures how long the audio has been quiet, the way the whisper segmenter
// judges speech: 20 ms frames of the mono mix, a frame quiet when its mean
// square stays at or below the level that keeps an utterance going. A pause is
// 160 ms of quiet frames in a row, what the segmenter waits for before it cuts
// a long utterance. The numbers are the segmenter's; they are repeated here so
// the speech back end does not reach into the whisper one.
//
// Works on buffers of any format and rate; frames run across buffer
// boundaries, so the result does not depend on how the audio was chunked.
// No locks and no allocation: the owner calls it from the audio thread.
class QuietMeter {
public:
    static constexpr double kFrameSeconds = 0.02;
    static constexpr float kQuietEnergy = 6e-6f;
    static constexpr double kPauseSeconds = 0.16;

    void feed(const AudioBuffer& buffer);
    // Whether the audio fed so far ends in a pause.
    bool inPause() const;
    // Seconds of quiet at the end of the audio fed so far (whole frames only).
    double quietSeconds() const;

private:
    void add(float sample, std::uint32_t frameLength);

    double rate_ = 0;
    std::uint32_t frameLength_ = 0;  // samples per 20 ms frame at rate_
    float sum_ = 0.0f;                // squares of the open frame, in sample order
    std::uint32_t filled_ = 0;        // samples in the open frame
    std::uint64_t quietFrames_ = 0;   // quiet frames in a row, up to the last whole frame
};

}  // namespace ondine
