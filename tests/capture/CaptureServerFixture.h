/*
 * Shared fixture for the component tests. CaptureServerTest starts a private audio server with the
 * given sinks, points this process at it, and writes tone files into a temporary folder.
 * CapturedAudio takes the buffers that capture callbacks hand over from audio threads under a
 * lock. It reduces each buffer to one channel of floats and keeps each buffer's format and length
 * for later checks.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/AudioFixtures.h"
#include "capture/ConcurrencyProbes.h"
#include "capture/PrivatePulseServer.h"
#include "platform/AudioBuffer.h"
#include "platform/TemporaryFolder.h"

namespace ondine::testing {

// Everything captured, gathered from the audio threads: each buffer's
// format and length, and its audio mixed down to one channel.
class CapturedAudio {
public:
    // Mixes outside the lock and appends under it. For each frame it sums the samples of every
    // block at that frame's stride, then divides by the channel count. This gives the channel
    // average when the blocks together hold channelCount samples per frame.
    void add(const AudioBuffer& buffer) {
        std::vector<float> mono(buffer.frameLength(), 0.0f);
        const AudioFormat& format = buffer.format();
        for (std::uint32_t block = 0; block < format.blockCount(); ++block) {
            const std::uint32_t stride = format.samplesPerBlockFrame();
            for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame) {
                for (std::uint32_t s = 0; s < stride; ++s) mono[frame] += sampleAt(buffer, block, frame * stride + s);
            }
        }
        for (float& x : mono) x /= static_cast<float>(format.channelCount);
        const std::lock_guard guard(lock_);
        formats_.push_back(format);
        lengths_.push_back(buffer.frameLength());
        samples_.insert(samples_.end(), mono.begin(), mono.end());
    }

    std::size_t bufferCount() const {
        const std::lock_guard guard(lock_);
        return lengths_.size();
    }
    std::vector<float> samples() const {
        const std::lock_guard guard(lock_);
        return samples_;
    }
    std::vector<AudioFormat> formats() const {
        const std::lock_guard guard(lock_);
        return formats_;
    }
    std::vector<std::uint32_t> lengths() const {
        const std::lock_guard guard(lock_);
        return lengths_;
    }
    // The caller must pass the rate the audio was captured at: 48000 samples read at 44100 give
    // 1.088 s rather than 1.0.
    double seconds(double rate) const {
        const std::lock_guard guard(lock_);
        return static_cast<double>(samples_.size()) / rate;
    }
    // The last `seconds` of audio.
    std::vector<float> last(double seconds, double rate) const {
        const std::lock_guard guard(lock_);
        // Clamped, so an early call returns everything captured so far, even when that is less
        // than asked.
        const auto count = std::min(samples_.size(), static_cast<std::size_t>(seconds * rate));
        return {samples_.end() - static_cast<std::ptrdiff_t>(count), samples_.end()};
    }

private:
    // Scales integer samples into [-1, 1): int16 is divided by 32768, so -32768 becomes -1.0.
    // int32 is divided in double before narrowing to float.
    static float sampleAt(const AudioBuffer& buffer, std::uint32_t block, std::uint32_t index) {
        switch (buffer.format().sampleType) {
        case AudioFormat::SampleType::float32: return buffer.samples<float>(block)[index];
        case AudioFormat::SampleType::float64: return static_cast<float>(buffer.samples<double>(block)[index]);
        case AudioFormat::SampleType::int16: return buffer.samples<std::int16_t>(block)[index] / 32768.0f;
        case AudioFormat::SampleType::int32: return static_cast<float>(buffer.samples<std::int32_t>(block)[index] / 2147483648.0);
        }
        // Any type not listed above reads as 0.
        return 0;
    }

    mutable std::mutex lock_;
    std::vector<AudioFormat> formats_;
    std::vector<std::uint32_t> lengths_;
    std::vector<float> samples_;
};

// A private server per test, this process pointed at it, and tone files.
class CaptureServerTest : public ::testing::Test {
protected:
    static constexpr int kRate = 48000;

    // One sink by default. Suites that need a second output or a microphone pass their own list.
    explicit CaptureServerTest(std::vector<PrivatePulseServer::Sink> sinks = {PrivatePulseServer::Sink{"ondine_speakers"}})
        : server(std::move(sinks)) {
        server.use();
    }

    // A tone file of `frequency` Hz; long ones keep a player busy for the test.
    std::filesystem::path tone(double frequency, double seconds = 60, int rate = kRate) {
        // The name holds the frequency, the length in milliseconds and the rate, for example
        // tone-440-60000-48000.wav. A file that already exists is reused instead of being written
        // again.
        const auto file = folder.path() / ("tone-" + std::to_string(static_cast<int>(frequency)) + "-" +
                                           std::to_string(static_cast<int>(seconds * 1000)) + "-" +
                                           std::to_string(rate) + ".wav");
        if (!std::filesystem::exists(file)) writeWav(file, sine(frequency, seconds, rate), rate);
        return file;
    }

    // Waits until the server has `count` playback streams.
    bool waitForPlaybackStreams(std::size_t count) {
        // The short list has one line per stream. Counting at least `count` lets other streams
        // already present pass the wait.
        return waitUntil([&] {
            const std::string list = server.pactlOutput({"list", "short", "sink-inputs"});
            return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) >= count;
        });
    }

    // folder is declared before server, so it is built first and destroyed last.
    TemporaryFolder folder;
    PrivatePulseServer server;
};

}  // namespace ondine::testing
