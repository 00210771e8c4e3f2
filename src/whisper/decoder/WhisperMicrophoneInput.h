#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/AudioBuffer.h"
#include "platform/AudioConverter.h"
#include "whisper/models/CaptionPerformanceMode.h"
#include "whisper/segmenter/WhisperSegmenter.h"

namespace ondine {

class WhisperDecoder;

// The audio sink of one whisper run: converts each captured buffer to 16 kHz
// mono float, feeds the segmenter and submits the clips it cuts to the
// decoder. Capture calls append on its own thread; the engine seals and stops
// the input from the main queue. One lock serialises all three, so a buffer
// is either fully taken or not at all.
class WhisperMicrophoneInput {
public:
    static constexpr std::string_view conversionFailure =
        "This audio format could not be converted for speech recognition.";
    static constexpr std::string_view formatChanged = "The audio input format changed unexpectedly.";

    WhisperMicrophoneInput(std::shared_ptr<WhisperDecoder> worker, CaptionPerformanceMode mode);
    WhisperMicrophoneInput(const WhisperMicrophoneInput&) = delete;
    WhisperMicrophoneInput& operator=(const WhisperMicrophoneInput&) = delete;

    // Any thread. Dropped once the input or the decoder has stopped, or the
    // decoder fell behind.
    void append(const AudioBuffer& buffer);
    // Main queue, once at the end of a run: drains the converter and closes
    // the open utterance as a final clip. Later audio is dropped.
    void sealInput();
    // Drops all later audio and cancels the decoder.
    void stop();

    const std::shared_ptr<WhisperDecoder>& worker() const { return worker_; }

private:
    void feed(std::span<const float> samples);
    void fail(std::string_view message);

    std::mutex lock_;
    std::shared_ptr<WhisperDecoder> worker_;
    std::optional<AudioConverter> converter_;
    AudioBuffer converted_;
    WhisperSegmenter segmenter_;
    WhisperSegmenter::Emit emit_;
    bool stopped_ = false;
};

}  // namespace ondine
