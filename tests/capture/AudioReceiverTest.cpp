/*
 * Tests AudioReceiver on its own, with counting callbacks. It passes buffers only until it fails
 * or closes, forwards only its first failure, stays silent after closing, and lets one failure
 * through when four threads fail it at once.
 */
#include "capture/AudioReceiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ondine {
namespace {

// 16 frames of 48 kHz mono float. The content does not matter, since only deliveries are counted.
AudioBuffer someAudio() { return AudioBuffer(AudioFormat{48000, 1, AudioFormat::SampleType::float32, false}, 16); }

TEST(AudioReceiverTest, PassesBuffersUntilTheFirstFailureAndOnlyThatFailure) {
    int buffers = 0;
    std::vector<std::string> failures;
    AudioReceiver receiver([&](AudioBuffer) { ++buffers; }, [&](const std::string& m) { failures.push_back(m); });
    receiver.deliver(someAudio());
    receiver.fail("Tone A closed. Reopen it or choose another audio source.");
    // A second failure is dropped, and so is the buffer after it.
    receiver.fail("The audio output changed. Start captions again to use its new format.");
    receiver.deliver(someAudio());
    EXPECT_EQ(buffers, 1);
    EXPECT_THAT(failures, ::testing::ElementsAre("Tone A closed. Reopen it or choose another audio source."));
}

TEST(AudioReceiverTest, ClosingIsSilent) {
    int buffers = 0;
    int failures = 0;
    AudioReceiver receiver([&](AudioBuffer) { ++buffers; }, [&](const std::string&) { ++failures; });
    receiver.close();
    receiver.deliver(someAudio());
    receiver.fail("ignored");
    EXPECT_EQ(buffers, 0);
    EXPECT_EQ(failures, 0);
}

TEST(AudioReceiverTest, FailuresRacingFromSeveralThreadsGetOneThrough) {
    std::atomic<int> failures{0};
    std::atomic<int> buffers{0};
    AudioReceiver receiver([&](AudioBuffer) { ++buffers; }, [&](const std::string&) { ++failures; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread delivers 200 buffers and then fails, so four failures race against each
            // other and against deliveries.
            for (int i = 0; i < 200; ++i) receiver.deliver(someAudio());
            receiver.fail("gone");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 1);
    // A failure also leaves the receiver closed.
    EXPECT_FALSE(receiver.isOpen());
}

}  // namespace
}  // namespace ondine
