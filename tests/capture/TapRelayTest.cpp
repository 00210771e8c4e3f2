/*
 * Unit tests of TapRelay. receive copies audio and queues it for a delivery thread without
 * waiting, dropping buffers once twelve are in flight. sync runs a function there after the
 * buffers queued before it. report passes its first sentence on and then stops delivery, and
 * deactivate waits for a delivery in progress. HeldConsumer keeps the delivery thread inside the
 * consumer, so tests can fill the queue and race deactivation against a known state.
 */
#include "capture/TapRelay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <future>
#include <mutex>
#include <vector>

#include "capture/ConcurrencyProbes.h"

namespace ondine {
namespace {

// Mono 48 kHz float audio, the format of every relay here.
const AudioFormat kMono{48000, 1, AudioFormat::SampleType::float32, false};

// A consumer that holds the delivery thread inside onBuffer until released.
class HeldConsumer {
public:
    // Notes each buffer by its first sample, wakes waitFor, then blocks until release. released_
    // never resets, so every later take passes straight through.
    void take(AudioBuffer buffer) {
        std::unique_lock lock(mutex_);
        received_.push_back(buffer.samples<float>(0)[0]);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void release() {
        const std::lock_guard guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Blocks until at least count buffers have reached take.
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return received_.size() >= count; });
    }
    std::vector<float> received() {
        const std::lock_guard guard(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<float> received_;
};

TEST(TapRelayTest, DropsBuffersBeyondTwelveInFlightAndDeliversTheRestInOrder) {
    HeldConsumer consumer;
    std::vector<std::string> failures;
    TapRelay relay(kMono, [&](AudioBuffer b) { consumer.take(std::move(b)); }, [&](const std::string& m) { failures.push_back(m); });
    std::vector<float> samples(256);

    samples[0] = 0;
    ASSERT_TRUE(relay.receive(samples.data(), 256));
    // Buffer 0 sits in the consumer and still counts as in flight, so 11 of the next 29 fit: 1 to
    // 11 are accepted and 12 to 29 are dropped.
    consumer.waitFor(1);  // the first is being delivered and still holds its slot
    int accepted = 1;
    for (int i = 1; i < 30; ++i) {
        samples[0] = static_cast<float>(i);
        accepted += relay.receive(samples.data(), 256) ? 1 : 0;  // never waits
    }
    EXPECT_EQ(accepted, 12);
    consumer.release();
    // An empty sync returns once the delivery thread has handed on every earlier buffer.
    relay.sync([] {});
    EXPECT_THAT(consumer.received(), ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));

    // Slots come back once delivered.
    samples[0] = 99;
    EXPECT_TRUE(relay.receive(samples.data(), 256));
    relay.sync([] {});
    EXPECT_EQ(consumer.received().back(), 99);
    EXPECT_TRUE(failures.empty());
}

TEST(TapRelayTest, DeliversOwnedCopiesOfTheAudio) {
    std::promise<AudioBuffer> delivered;
    TapRelay relay(kMono, [&](AudioBuffer b) { delivered.set_value(std::move(b)); }, [](const std::string&) {});
    std::vector<float> samples{0.25f, -0.5f, 0.75f};
    ASSERT_TRUE(relay.receive(samples.data(), 3));
    // Overwriting the source right after receive must not change what arrives, so receive copies
    // before it returns.
    samples.assign(3, 0.0f);  // the source's memory is reused at once
    const AudioBuffer copy = delivered.get_future().get();
    EXPECT_EQ(copy.format(), kMono);
    EXPECT_THAT(copy.samples<float>(0), ::testing::ElementsAre(0.25f, -0.5f, 0.75f));
}

TEST(TapRelayTest, AReportedChangeIsPassedOnOnceAndStopsDelivery) {
    std::atomic<int> buffers{0};
    std::vector<std::string> failures;
    TapRelay relay(kMono, [&](AudioBuffer) { ++buffers; }, [&](const std::string& m) { failures.push_back(m); });
    std::vector<float> samples(64, 0.1f);
    relay.receive(samples.data(), 64);
    // Reported from the delivery thread through sync. The second report and the buffer after it
    // are ignored, leaving one buffer and one failure.
    relay.sync([&] { relay.report("The audio output changed. Start captions again to use its new format."); });
    relay.sync([&] { relay.report("a second cause"); });
    relay.receive(samples.data(), 64);
    relay.sync([] {});
    EXPECT_EQ(buffers, 1);
    EXPECT_THAT(failures, ::testing::ElementsAre("The audio output changed. Start captions again to use its new format."));
}

TEST(TapRelayTest, NothingReachesTheConsumerOnceDeactivationHasReturned) {
    HeldConsumer consumer;
    testing::EventLog log;
    TapRelay relay(
        kMono,
        [&](AudioBuffer b) {
            const int number = static_cast<int>(b.samples<float>(0)[0]);
            consumer.take(std::move(b));
            // Logged only after take returns, so buffer 0 is logged once it is released.
            log.add("delivered " + std::to_string(number));
        },
        [&](const std::string& m) { log.add("failure: " + m); });
    std::vector<float> samples(64, 0.0f);
    for (int i = 0; i < 5; ++i) {
        samples[0] = static_cast<float>(i);
        relay.receive(samples.data(), 64);
    }
    consumer.waitFor(1);  // the first delivery is in progress, held by the consumer

    std::atomic<pid_t> closingThread{0};
    std::jthread closing([&] {
        closingThread = testing::currentThreadID();
        relay.deactivate();
        log.add("deactivated");
    });
    // The closing thread's id must be known before its kernel state can be read.
    ASSERT_TRUE(testing::waitUntil([&] { return closingThread != 0; }));
    // Deactivation waits while the delivery is held…
    EXPECT_TRUE(testing::waitUntilBlocked(closingThread, [&] { return log.contains("deactivated"); }))
        << ::testing::PrintToString(log.events());
    // Releasing the consumer lets buffer 0 finish, and only then may deactivate return.
    consumer.release();
    closing.join();
    // After deactivation, a posted report, a new buffer and a sync must all leave the log
    // untouched.
    relay.post([&] { relay.report("too late"); });
    samples[0] = 99;
    relay.receive(samples.data(), 64);
    relay.sync([] {});

    // … returns after it ended, and nothing follows.
    const auto events = log.events();
    // Buffers 1 to 4 may or may not be delivered before deactivation returns, so only the first
    // and last events are checked.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "delivered 0");
    EXPECT_EQ(events.back(), "deactivated") << ::testing::PrintToString(events);
}

}  // namespace
}  // namespace ondine
