#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "FakeRecognizer.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioFormat.h"
#include "speech/SpeechInput.h"

namespace ondine {
namespace {

using testing::FakeRequest;
using testing::numberedBuffer;

// The audio thread appends while the main queue keeps switching requests:
// every buffer lands in exactly one request, and the requests, in the order
// they were switched to, hold the whole stream in order.
TEST(SpeechInput, switchingRequestsNeverLosesOrRepeatsABuffer) {
    constexpr int kBuffers = 20000;
    SpeechInput input;
    std::vector<std::shared_ptr<FakeRequest>> requests{std::make_shared<FakeRequest>()};
    input.setDestination(requests.back());

    std::atomic<bool> done = false;
    std::atomic<int> switches = 0;
    std::thread audio([&] {
        for (int i = 0; i < kBuffers; ++i) {
            input.append(numberedBuffer(i));
            // Never more than 100 buffers ahead of the switching, so the two overlap.
            while (i % 100 == 99 && switches < i / 100) std::this_thread::yield();
        }
        done = true;
    });
    while (!done) {
        requests.push_back(std::make_shared<FakeRequest>());
        input.setDestination(requests.back());
        requests[requests.size() - 2]->endAudio();  // appending to it now would throw
        ++switches;
        std::this_thread::yield();
    }
    audio.join();

    std::vector<int> all;
    for (const auto& request : requests) {
        const std::vector<int> numbers = request->numbers();
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    std::vector<int> expected(kBuffers);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
    EXPECT_GE(requests.size(), static_cast<std::size_t>(kBuffers / 100));
}

// The audio thread switches at pauses itself, while the main queue arms
// switches and calls some of them off: still every buffer lands in exactly
// one request, in order.
TEST(SpeechInput, switchingAtPausesNeverLosesOrRepeatsABuffer) {
    constexpr int kWords = 3000;
    SpeechInput input;
    std::vector<std::shared_ptr<FakeRequest>> requests{std::make_shared<FakeRequest>()};
    input.setDestination(requests.back());
    // A word is a numbered one-frame buffer (loud: its number is its sample),
    // followed by 180 ms of silence, a pause.
    const std::vector<float> silence(320, 0.0f);
    std::atomic<bool> done = false;
    std::atomic<int> switched = 0;
    std::thread audio([&] {
        for (int word = 1; word <= kWords; ++word) {
            input.append(numberedBuffer(word));
            for (int i = 0; i < 9; ++i) input.append(AudioBuffer(AudioFormat::mono16k(), silence.data(), 320));
        }
        done = true;
    });
    std::atomic<int> lastSwitch = -1;  // the round whose switch the audio thread made last
    for (int round = 0; !done; ++round) {
        requests.push_back(std::make_shared<FakeRequest>());
        input.switchAtPause(requests.back(), [&switched, &lastSwitch, round] {
            lastSwitch = round;
            ++switched;
        });
        if (round % 3 == 2) {
            // Called off (the audio thread may have switched already).
            requests.push_back(std::make_shared<FakeRequest>());
            input.setDestination(requests.back());
        } else {
            while (lastSwitch != round && !done) std::this_thread::yield();
        }
        for (std::size_t i = 0; i + 1 < requests.size(); ++i) requests[i]->endAudio();  // appending now would throw
    }
    audio.join();

    std::vector<int> words;
    for (const auto& request : requests) {
        for (const int number : request->numbers()) {
            if (number != 0) words.push_back(number);
        }
    }
    std::vector<int> expected(kWords);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(words, expected);
    EXPECT_GT(switched, 2) << "the audio thread switched at pauses";
}

TEST(SpeechInput, dropsAudioWhileItHasNoDestination) {
    SpeechInput input;
    input.append(numberedBuffer(1));
    auto request = std::make_shared<FakeRequest>();
    input.setDestination(request);
    input.append(numberedBuffer(2));
    input.setDestination(nullptr);
    input.append(numberedBuffer(3));
    EXPECT_EQ(request->numbers(), std::vector<int>{2});
}

}  // namespace
}  // namespace ondine
