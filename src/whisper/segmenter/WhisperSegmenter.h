#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "whisper/models/CaptionPerformanceMode.h"
#include "whisper/segmenter/WhisperClip.h"

namespace ondine {

// Cuts an endless stream of 16 kHz mono samples into utterances with a small
// energy-based voice-activity detector. While nobody speaks it keeps a short
// pre-roll; an utterance starts with that pre-roll, grows with partial
// snapshots at the mode's cadence, and ends with one final clip after a long
// enough pause or at the maximum length.
//
// Every decision is taken per whole 20 ms frame, so the clips depend only on
// the samples, never on how they were chunked. Clips are emitted
// synchronously on the caller's thread; the segmenter has no locks or threads.
class WhisperSegmenter {
public:
    using Emit = std::function<void(WhisperClip)>;

    // Samples at 16 kHz.
    static constexpr std::int64_t frame = 320;
    static constexpr float onsetEnergy = 1.2e-5f;
    static constexpr float continuationEnergy = 6e-6f;
    static constexpr std::int64_t prerollLimit = 2560;
    static constexpr std::int64_t minimumVoicedForPartial = 4800;
    static constexpr std::int64_t minimumVoicedForFinal = 2560;
    static constexpr std::int64_t endOfPhrasePause = 7680;
    static constexpr std::int64_t longUtterance = 112000;
    static constexpr std::int64_t longUtterancePause = 2560;
    static constexpr std::int64_t maximumUtterance = 160000;
    static constexpr std::int64_t pausePreviewQuiet = 4800;
    static constexpr std::int64_t pausePreviewVoiced = 6400;
    static constexpr std::int64_t pausePreviewGain = 2559;

    explicit WhisperSegmenter(CaptionPerformanceMode mode);

    // Consumes any number of samples; emits the clips they complete, in stream order.
    void feed(std::span<const float> samples, const Emit& emit);
    // Judges the remaining tail as one zero-padded frame, emits the open
    // utterance as a final clip when it holds enough voice, and resets the
    // segmenter to its initial state with the same mode.
    void finish(const Emit& emit);

    CaptionPerformanceMode mode() const { return mode_; }
    // Samples between later partial clips.
    std::int64_t previewInterval() const { return 1920 * mode_.position() + 5760; }
    std::span<const float> preroll() const { return preroll_; }
    std::span<const float> utterance() const { return utterance_; }
    std::uint64_t id() const { return id_; }
    std::int64_t processedSamples() const { return processedSamples_; }

    friend bool operator==(const WhisperSegmenter&, const WhisperSegmenter&) = default;

private:
    void handleFrame(const float* samples, std::int64_t frameStart, const Emit& emit);
    void voicedFrame(std::int64_t frameEnd);
    void close(const Emit& emit);
    WhisperClip clip(bool isFinal) const;

    CaptionPerformanceMode mode_;
    std::vector<float> unframed_;
    std::vector<float> preroll_;
    std::vector<float> utterance_;
    std::uint64_t id_ = 0;
    std::int64_t quiet_ = 0;
    std::int64_t voiced_ = 0;
    std::int64_t nextPartial_ = 0;
    std::int64_t processedSamples_ = 0;
    std::int64_t speechStart_ = 0;
    std::int64_t speechEnd_ = 0;
    std::optional<std::int64_t> endOfInput_;
};

}  // namespace ondine
