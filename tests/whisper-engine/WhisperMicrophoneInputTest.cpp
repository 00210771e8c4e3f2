#include "whisper/decoder/WhisperMicrophoneInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "whisper-decoder/ScriptedBridge.h"
#include "whisper/decoder/WhisperDecoder.h"

namespace ondine {
namespace {

using testing::ScriptedBridge;

// `seconds` of a loud tone then `quiet` seconds of silence, in `format`,
// as capture would deliver it: 1024 frames at a time.
std::vector<AudioBuffer> tonePhrase(const AudioFormat& format, double seconds, double quiet) {
    const auto voiced = static_cast<std::uint32_t>(seconds * format.sampleRate);
    const auto total = voiced + static_cast<std::uint32_t>(quiet * format.sampleRate);
    std::vector<AudioBuffer> buffers;
    for (std::uint32_t start = 0; start < total; start += 1024) {
        const std::uint32_t frames = std::min<std::uint32_t>(1024, total - start);
        AudioBuffer buffer(format, frames);
        buffer.setFrameLength(frames);
        for (std::uint32_t block = 0; block < format.blockCount(); ++block) {
            auto samples = buffer.samples<float>(block);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const std::uint32_t frame = start + static_cast<std::uint32_t>(i / format.samplesPerBlockFrame());
                samples[i] = frame < voiced ? 0.2f * std::sin(6.2831853f * 220.0f * frame / static_cast<float>(format.sampleRate)) : 0.0f;
            }
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

class WhisperMicrophoneInputTest : public ::testing::Test {
protected:
    WhisperMicrophoneInputTest() { makeInput(); }
    // A fresh model, decoder and input; the decoder's loops wait for settle().
    void makeInput() {
        model = std::make_shared<ScriptedBridge>();
        WhisperDecoderCallbacks callbacks;
        callbacks.onFailure = [this](const std::string& message) { failures.push_back(message); };
        const WhisperDecoder::Settings settings{
            .mode = CaptionPerformanceMode::balanced, .spoken = "de", .target = "de", .autoDetect = false};
        decoder = WhisperDecoder::create(queue, model, nullptr, settings, nullptr, std::move(callbacks),
                                         [this](std::function<void()> loop) { loops.push_back(std::move(loop)); });
        input = std::make_unique<WhisperMicrophoneInput>(decoder, CaptionPerformanceMode::balanced);
    }
    void settle() {
        while (!loops.empty()) {
            auto loop = std::move(loops.front());
            loops.pop_front();
            loop();
        }
        queue.runUntilIdle();
    }
    // Sample counts of the clips the model was asked to decode, final ones marked.
    std::vector<std::string> decoded() const {
        std::vector<std::string> out;
        for (const auto& call : model->calls(ScriptedBridge::Call::transcribe))
            out.push_back(std::string(call.finalClip ? "final " : "partial ") + std::to_string(call.samples));
        return out;
    }

    ManualQueue queue;
    std::shared_ptr<ScriptedBridge> model;
    std::deque<std::function<void()>> loops;
    std::vector<std::string> failures;
    std::shared_ptr<WhisperDecoder> decoder;
    std::unique_ptr<WhisperMicrophoneInput> input;
};

TEST_F(WhisperMicrophoneInputTest, CapturedAudioOfAnyFormatBecomesTheSameClips) {
    // The same phrase at 16 kHz mono, 44.1 kHz stereo interleaved and 48 kHz
    // planar stereo: after conversion the segmenter cuts the same utterance.
    const AudioFormat formats[] = {
        AudioFormat::mono16k(),
        {44100, 2, AudioFormat::SampleType::float32, true},
        {48000, 2, AudioFormat::SampleType::float32, false},
    };
    std::vector<std::vector<std::string>> clips;
    for (const AudioFormat& format : formats) {
        SCOPED_TRACE(format.sampleRate);
        makeInput();
        model->scriptTranscription("guten Morgen");
        for (const AudioBuffer& buffer : tonePhrase(format, 1.5, 0.2)) input->append(buffer);
        input->sealInput();  // the phrase is still open: sealing closes it
        settle();
        clips.push_back(decoded());
        ASSERT_FALSE(clips.back().empty());
        EXPECT_EQ(clips.back().back().rfind("final ", 0), 0u);
    }
    EXPECT_TRUE(failures.empty());
    // Only the final clip was decoded (the partial waiting beside it was
    // replaced); its length agrees to within a frame of 20 ms.
    for (const auto& each : clips) ASSERT_EQ(each.size(), 1u);
    const auto length = [](const std::string& clip) { return std::stol(clip.substr(6)); };
    EXPECT_NEAR(length(clips[1][0]), length(clips[0][0]), 320);
    EXPECT_NEAR(length(clips[2][0]), length(clips[0][0]), 320);
}

TEST_F(WhisperMicrophoneInputTest, UnusableBuffersAreDroppedAndUnconvertibleOnesStopTheRun) {
    AudioBuffer empty(AudioFormat{44100, 2, AudioFormat::SampleType::float32, true}, 1024);
    input->append(empty);
    AudioBuffer rateless(AudioFormat{0, 1, AudioFormat::SampleType::float32, false}, 16);
    rateless.setFrameLength(16);
    input->append(rateless);
    settle();
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(decoder->snapshot().stopped);

    AudioBuffer tooSlow(AudioFormat{10, 1, AudioFormat::SampleType::float32, false}, 16);
    tooSlow.setFrameLength(16);
    input->append(tooSlow);
    input->append(tooSlow);
    settle();
    EXPECT_EQ(failures, (std::vector<std::string>{std::string(WhisperMicrophoneInput::conversionFailure)}));
    EXPECT_TRUE(decoder->snapshot().stopped);

    // Nothing more is taken, and sealing a stopped input decodes nothing.
    for (const AudioBuffer& buffer : tonePhrase(AudioFormat::mono16k(), 1.5, 0.6)) input->append(buffer);
    input->sealInput();
    settle();
    EXPECT_TRUE(decoded().empty());
}

TEST_F(WhisperMicrophoneInputTest, AStoppedInputTakesNothingAndCancelsItsDecoder) {
    input->stop();
    for (const AudioBuffer& buffer : tonePhrase(AudioFormat::mono16k(), 1.5, 0.6)) input->append(buffer);
    settle();
    EXPECT_TRUE(decoded().empty());
    EXPECT_TRUE(decoder->snapshot().stopped);
    EXPECT_EQ(model->cancelCount(), 1);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace ondine
