/*
 * Feeds captured audio to a WhisperDecoder. Each buffer is brought to mono 16 kHz, either as it is
 * or through a converter, and handed to a segmenter whose clips go to the decoder's submit.
 * append, sealInput and stop share one lock and one stopped flag, and after any of them sets that
 * flag, append ignores new buffers. sealInput drains the audio the converter held back and closes
 * the segmenter, while stop cancels the decoder instead.
 */
#include "whisper/decoder/WhisperMicrophoneInput.h"

#include <cmath>
#include <utility>

#include "whisper/decoder/WhisperDecoder.h"

namespace ondine {

namespace {

// What the end-of-stream drain converts at a time.
constexpr std::uint32_t kDrainFrames = 1024;

}  // namespace

// emit_ keeps a raw pointer to the decoder, which stays valid because worker_ owns it for this
// object's lifetime.
WhisperMicrophoneInput::WhisperMicrophoneInput(std::shared_ptr<WhisperDecoder> worker, CaptionPerformanceMode mode)
    : worker_(std::move(worker)),
      converted_(AudioFormat::mono16k(), kDrainFrames),
      segmenter_(mode),
      emit_([decoder = worker_.get()](WhisperClip clip) { decoder->submit(std::move(clip)); }) {}

void WhisperMicrophoneInput::append(const AudioBuffer& buffer) {
    const std::lock_guard guard(lock_);
    // Buffers are dropped once stopped, after the decoder's backlog message, or when empty or
    // without a positive rate; the negated comparison also rejects a NaN rate.
    if (stopped_ || !worker_->acceptsAudio() || buffer.frameLength() == 0 || !(buffer.format().sampleRate > 0)) return;

    if (buffer.format() == AudioFormat::mono16k()) {
        // Resetting drops any audio a converter held back from an earlier, different format.
        converter_.reset();
        feed(buffer.samples<float>(0));
        return;
    }
    if (!AudioConverter::canConvert(buffer.format())) {
        fail(conversionFailure);
        return;
    }
    // One converter follows the buffers through format changes: it finishes
    // the audio of the old format before it starts on the new one, so the
    // few milliseconds a resampler holds back are not lost at a change.
    if (!converter_) converter_.emplace();
    // Sizing the output: 4800 frames at 48000 Hz gives ceil(1600) = 1600, plus 64 frames of slack,
    // so 1664.
    const double frames = std::ceil(static_cast<double>(buffer.frameLength()) * 16000.0 / buffer.format().sampleRate);
    const auto wanted = static_cast<std::uint32_t>(frames) + 64;
    if (converted_.frameCapacity() < wanted) converted_ = AudioBuffer(AudioFormat::mono16k(), wanted);

    bool given = false;
    // Gives the buffer once per append; later requests say noDataNow, so the converter returns
    // what it has instead of waiting.
    const AudioConverter::InputBlock input = [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
        if (given) {
            status = AudioConverter::InputStatus::noDataNow;
            return nullptr;
        }
        given = true;
        status = AudioConverter::InputStatus::haveData;
        return &buffer;
    };
    while (true) {
        const AudioConverter::Result result = converter_->convert(converted_, input);
        // Fed before the status check, so samples converted before an error still reach the
        // segmenter.
        feed(converted_.samples<float>(0));
        if (result.status == AudioConverter::OutputStatus::error) {
            fail(result.errorDescription.empty() ? formatChanged : std::string_view(result.errorDescription));
            return;
        }
        if (result.status != AudioConverter::OutputStatus::haveData) return;
    }
}

void WhisperMicrophoneInput::sealInput() {
    const std::lock_guard guard(lock_);
    if (stopped_) return;
    stopped_ = true;
    if (converter_) {
        const AudioConverter::InputBlock ended = [](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
            status = AudioConverter::InputStatus::endOfStream;
            return nullptr;
        };
        AudioBuffer tail(AudioFormat::mono16k(), kDrainFrames);
        AudioConverter::OutputStatus status = AudioConverter::OutputStatus::haveData;
        // Repeats while the converter reports more output, flushing the tail the resampler held
        // back.
        while (status == AudioConverter::OutputStatus::haveData) {
            status = converter_->convert(tail, ended).status;
            feed(tail.samples<float>(0));
        }
    }
    segmenter_.finish(emit_);
}

void WhisperMicrophoneInput::stop() {
    {
        const std::lock_guard guard(lock_);
        stopped_ = true;
    }
    // Runs outside the lock, so the decoder's cancel never runs while this input's lock is held.
    worker_->cancel();
}

void WhisperMicrophoneInput::feed(std::span<const float> samples) {
    if (!samples.empty()) segmenter_.feed(samples, emit_);
}

void WhisperMicrophoneInput::fail(std::string_view message) {
    // Reached only from append, which already holds lock_.
    stopped_ = true;
    worker_->fail(std::string(message));
}

}  // namespace ondine
