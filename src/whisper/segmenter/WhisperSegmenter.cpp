/*
 * Splits a 16 kHz sample stream into fixed frames and groups them into utterances by mean frame
 * energy. Quiet frames wait in a bounded pre-roll, and a frame above the onset threshold opens an
 * utterance with a new id. A pause, a length limit or finish() closes it, emitting a final clip.
 * Partial clips are emitted while the utterance is open, each only with enough voiced audio.
 */
#include "whisper/segmenter/WhisperSegmenter.h"

#include <algorithm>
#include <array>

namespace ondine {

WhisperSegmenter::WhisperSegmenter(CaptionPerformanceMode mode) : mode_(mode), nextPartial_(mode.firstPreview()) {}

void WhisperSegmenter::feed(std::span<const float> samples, const Emit& emit) {
    unframed_.insert(unframed_.end(), samples.begin(), samples.end());
    // Samples short of a whole frame stay in unframed_ for the next call; processedSamples_ is the
    // absolute index of its first sample.
    const auto frames = static_cast<std::int64_t>(unframed_.size()) / frame;
    if (frames == 0) return;
    for (std::int64_t i = 0; i < frames; ++i) {
        handleFrame(unframed_.data() + i * frame, processedSamples_ + i * frame, emit);
    }
    processedSamples_ += frames * frame;
    unframed_.erase(unframed_.begin(), unframed_.begin() + frames * frame);
}

void WhisperSegmenter::handleFrame(const float* samples, std::int64_t frameStart, const Emit& emit) {
    const std::int64_t frameEnd = frameStart + frame;
    // Accumulated in single precision, in sample order: the thresholds were
    // tuned against exactly this sum, and any other order could flip a frame
    // that sits on a threshold.
    float sum = 0.0f;
    for (std::int64_t k = 0; k < frame; ++k) sum += samples[k] * samples[k];
    const float energy = sum / static_cast<float>(frame);

    bool pausePreview = false;
    if (utterance_.empty()) {
        // Written as a negated comparison, so a NaN energy also counts as quiet.
        if (!(energy > onsetEnergy)) {
            // The pre-roll stops growing once it reaches prerollLimit: the oldest frame is dropped
            // for each one added.
            if (static_cast<std::int64_t>(preroll_.size()) >= prerollLimit) {
                preroll_.erase(preroll_.begin(), preroll_.begin() + frame);
            }
            preroll_.insert(preroll_.end(), samples, samples + frame);
            return;
        }
        ++id_;
        speechStart_ = frameStart;
        utterance_.insert(utterance_.end(), preroll_.begin(), preroll_.end());
        utterance_.insert(utterance_.end(), samples, samples + frame);
        preroll_.clear();
        voicedFrame(frameEnd);
    } else {
        utterance_.insert(utterance_.end(), samples, samples + frame);
        const auto length = static_cast<std::int64_t>(utterance_.size());
        if (energy > continuationEnergy) {
            voicedFrame(frameEnd);
        } else {
            quiet_ += frame;
            if (quiet_ >= endOfPhrasePause) {
                close(emit);
                return;
            }
            if (length >= longUtterance && quiet_ >= longUtterancePause) {
                close(emit);
                return;
            }
            // quiet_ equals pausePreviewQuiet on only one frame per pause, so this preview is
            // weighed at most once per pause; it fires only if it would move the next partial
            // later by more than pausePreviewGain samples.
            if (length < longUtterance && quiet_ == pausePreviewQuiet && voiced_ >= pausePreviewVoiced) {
                pausePreview = length + previewInterval() - nextPartial_ > pausePreviewGain;
            }
        }
    }

    const auto length = static_cast<std::int64_t>(utterance_.size());
    if (length >= maximumUtterance) {
        close(emit);
        return;
    }
    if ((length >= nextPartial_ || pausePreview) && voiced_ >= minimumVoicedForPartial) {
        emit(clip(false));
        nextPartial_ = length + previewInterval();
    }
}

void WhisperSegmenter::voicedFrame(std::int64_t frameEnd) {
    quiet_ = 0;
    voiced_ += frame;
    // Clamped to the real end of input, so finish()'s zero padding never widens the range.
    speechEnd_ = endOfInput_ ? std::min(frameEnd, *endOfInput_) : frameEnd;
}

void WhisperSegmenter::close(const Emit& emit) {
    // An utterance with too little voiced audio ends without a final clip; its id is skipped.
    if (voiced_ >= minimumVoicedForFinal) emit(clip(true));
    utterance_.clear();
    quiet_ = 0;
    voiced_ = 0;
    nextPartial_ = mode_.firstPreview();
}

WhisperClip WhisperSegmenter::clip(bool isFinal) const {
    const std::int64_t lower = speechStart_ / 16;
    // Converts samples to milliseconds at 16 per ms, with floor for the start and ceiling for the
    // end, at least 1 ms wide: samples 16000 to 16001 give 1000 to 1001.
    const std::int64_t upper = std::max((speechEnd_ + 15) / 16, lower + 1);
    return WhisperClip{id_, utterance_, isFinal, {lower, upper}};
}

void WhisperSegmenter::finish(const Emit& emit) {
    if (!unframed_.empty()) {
        const auto count = static_cast<std::int64_t>(unframed_.size());
        endOfInput_ = processedSamples_ + count;
        const std::array<float, frame> zeros{};
        // The leftover count plus this padding is exactly one frame.
        feed(std::span<const float>(zeros.data(), static_cast<std::size_t>(frame - count)), emit);
    }
    // Feeding the padding may already have closed the utterance; otherwise it ends here, and all
    // state, ids included, then resets.
    if (!utterance_.empty() && voiced_ >= minimumVoicedForFinal) emit(clip(true));
    *this = WhisperSegmenter(mode_);
}

}  // namespace ondine
