#include "session/StartupAudioBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/TaskOutcome.h"

namespace ondine {
namespace {

using ::testing::ElementsAre;
using testing::pumpUntil;
using testing::startTask;

constexpr double kRate = 16000;

// A mono buffer of `seconds` at 16 kHz whose first sample carries `tag`, so
// the order of delivery can be read back.
AudioBuffer tagged(float tag, double seconds = 0.1, double rate = kRate) {
    AudioBuffer buffer(AudioFormat{rate, 1, AudioFormat::SampleType::float32, false},
                       static_cast<std::uint32_t>(seconds * rate + 0.5));
    buffer.setFrameLength(buffer.frameCapacity());
    if (buffer.frameLength() > 0) buffer.samples<float>(0)[0] = tag;
    return buffer;
}

float tagOf(const AudioBuffer& buffer) { return buffer.samples<float>(0)[0]; }

class StartupAudioBufferTest : public ::testing::Test {
protected:
    // Connects `input` and runs the connection to its end.
    std::shared_ptr<testing::TaskOutcome> connect(const AudioInput& input) {
        auto outcome = startTask(buffer->connect(queue, feeder, input));
        EXPECT_TRUE(pumpUntil(queue, [&] { return outcome->finished; }));
        return outcome;
    }
    AudioInput recorder() {
        return [this](const AudioBuffer& b) { received.push_back(tagOf(b)); };
    }

    ManualQueue queue;
    SerialQueue feeder{"feeder"};
    std::shared_ptr<StartupAudioBuffer> buffer = std::make_shared<StartupAudioBuffer>();
    std::vector<float> received;
};

TEST_F(StartupAudioBufferTest, HoldsTwelveSecondsUntilConnectedThenForwardsLive) {
    for (int i = 0; i < 120; ++i) buffer->append(tagged(static_cast<float>(i)));  // 12.0 s in 0.1 s steps
    EXPECT_EQ(connect(recorder())->error, nullptr);
    ASSERT_EQ(received.size(), 120u);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], static_cast<float>(i));

    buffer->append(tagged(500));  // live from now on, whatever the limit
    EXPECT_EQ(received.back(), 500.0f);
}

TEST_F(StartupAudioBufferTest, AudioBeyondTheLimitFailsTheConnectionForGood) {
    for (int i = 0; i < 120; ++i) buffer->append(tagged(static_cast<float>(i)));
    buffer->append(tagged(120, 0.01));  // one small buffer too many
    buffer->append(tagged(121, 0.0));   // nothing after the overflow is kept either

    const auto outcome = connect(recorder());
    ASSERT_TRUE(outcome->failedWith<StartupAudioError>());
    EXPECT_EQ(outcome->message(),
              "The speech model took too long to open. Start subtitles again or choose a smaller model.");
    EXPECT_EQ(StartupAudioError::domain, "Ondine.Audio");
    EXPECT_EQ(StartupAudioError::code, 2);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(connect(recorder())->failedWith<StartupAudioError>());
}

TEST_F(StartupAudioBufferTest, EmptyBuffersAndBuffersWithoutARateChangeNothing) {
    buffer->append(tagged(1, 0.0));
    buffer->append(tagged(2, 0.5, 0.0));
    EXPECT_EQ(buffer->holdForLanguageChange(), 0);
    connect(recorder());
    EXPECT_TRUE(received.empty());
}

TEST_F(StartupAudioBufferTest, ReportsElapsedAudioInWholeMillisecondsRoundedHalfAway) {
    const std::vector<std::pair<double, std::int64_t>> cases{{83.4567, 83457}, {0.0005, 1}, {0.0004, 0}, {2.5, 2500}};
    for (const auto& [seconds, milliseconds] : cases) {
        auto held = std::make_shared<StartupAudioBuffer>();
        // 10 kHz makes every case a whole number of frames.
        held->append(tagged(1, seconds, 10000));
        EXPECT_EQ(held->holdForLanguageChange(), milliseconds) << seconds << " s";
    }
}

TEST_F(StartupAudioBufferTest, ALanguageSwitchHoldsUpToSeventyFiveSecondsCountedFromTheLastConnection) {
    for (int i = 0; i < 100; ++i) buffer->append(tagged(static_cast<float>(i)));  // 10 s before the first engine
    connect(recorder());
    for (int i = 100; i < 200; ++i) buffer->append(tagged(static_cast<float>(i)));  // 10 s live
    EXPECT_EQ(buffer->holdForLanguageChange(), 20000);

    for (int i = 0; i < 150; ++i) buffer->append(tagged(static_cast<float>(1000 + i), 0.5));  // 75 s held
    received.clear();
    EXPECT_EQ(connect(recorder())->error, nullptr);
    ASSERT_EQ(received.size(), 150u);
    EXPECT_EQ(received.front(), 1000.0f);
    EXPECT_EQ(received.back(), 1149.0f);

    // A switch whose new engine needs longer than that loses the connection.
    EXPECT_EQ(buffer->holdForLanguageChange(), 95000);
    for (int i = 0; i < 151; ++i) buffer->append(tagged(2000, 0.5));
    EXPECT_TRUE(connect(recorder())->failedWith<StartupAudioError>());
}

TEST_F(StartupAudioBufferTest, BuffersAppendedWhileABatchIsFedFollowItAndPrecedeLiveAudio) {
    buffer->append(tagged(0));
    buffer->append(tagged(1));
    int appended = 0;
    // While the engine takes the first batch, capture goes on appending.
    const auto outcome = connect([&](const AudioBuffer& b) {
        received.push_back(tagOf(b));
        if (appended < 3) buffer->append(tagged(static_cast<float>(2 + appended++)));
    });
    EXPECT_EQ(outcome->error, nullptr);
    buffer->append(tagged(9));
    EXPECT_THAT(received, ElementsAre(0, 1, 2, 3, 4, 9));
}

// Capture appends numbered buffers on its own thread as fast as it can while
// the engine connects, slowly; every buffer must arrive exactly once, in
// order. Run under ThreadSanitizer too.
TEST_F(StartupAudioBufferTest, ConcurrentAppendsDuringTheConnectionKeepEveryBufferInOrder) {
    constexpr int kBuffers = 4000;
    std::vector<float> seen;  // written by the feeding worker, then by the capture thread under the buffer's lock
    const AudioInput slowEngine = [&](const AudioBuffer& b) {
        seen.push_back(tagOf(b));
        if (seen.size() % 64 == 0) std::this_thread::yield();
    };
    std::atomic<bool> go{false};
    std::thread capture([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kBuffers; ++i) buffer->append(tagged(static_cast<float>(i), 0.001));
    });
    for (int i = 0; i < 50; ++i) buffer->append(tagged(static_cast<float>(-50 + i), 0.001));
    go = true;
    const auto outcome = startTask(buffer->connect(queue, feeder, slowEngine));
    ASSERT_TRUE(pumpUntil(queue, [&] { return outcome->finished; }));
    capture.join();
    EXPECT_EQ(outcome->error, nullptr);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kBuffers + 50));
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<float>(i) - 50) << "at " << i;
}

}  // namespace
}  // namespace ondine
