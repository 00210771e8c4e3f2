/*
 * Tests two queues. ManualQueue's clock moves only when the test calls advance or runAll, and
 * LoopQueue runs work posted from other threads until quit. Work runs in order of due time, ties
 * run in posting order, and the handle returned by postAfter can cancel work before it runs.
 */
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ondine {
namespace {

TEST(ManualQueueTest, RunsWorkAtItsDueTimeInOrder) {
    ManualQueue queue;
    std::vector<std::string> log;
    queue.postAfter(2s, [&] { log.push_back("b@" + std::to_string(queue.nowSeconds())); });
    queue.postAfter(1s, [&] { log.push_back("a@" + std::to_string(queue.nowSeconds())); });
    queue.post([&] { log.push_back("now"); });
    queue.postAfter(2s, [&] { log.push_back("c"); });  // same due time: posting order

    // runUntilIdle runs only the work already due at time zero and leaves the clock there, so the
    // delayed items wait.
    queue.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"now"});
    queue.advance(1500ms);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "a@1.000000");
    queue.advance(500ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "a@1.000000", "b@2.000000", "c"}));
    EXPECT_EQ(queue.now(), 2s);
}

TEST(ManualQueueTest, WorkPostedWhileRunningRunsWhenDueWithinTheSameAdvance) {
    ManualQueue queue;
    std::vector<double> times;
    std::function<void()> tick = [&] {
        times.push_back(queue.nowSeconds());
        if (times.size() < 3) queue.postAfter(1s, tick);
    };
    queue.postAfter(1s, tick);
    // tick reposts itself for 2 s and 3 s, and both run inside this one 10 s advance; afterwards
    // the clock still ends at 10 s.
    queue.advance(10s);
    EXPECT_EQ(times, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(queue.now(), 10s);
}

TEST(ManualQueueTest, CancelledWorkNeverRuns) {
    ManualQueue queue;
    bool ran = false;
    auto handle = queue.postAfter(1s, [&] { ran = true; });
    handle.cancel();
    queue.advance(2s);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(queue.hasPending());
}

TEST(ManualQueueTest, RunAllJumpsToEachDueTime) {
    ManualQueue queue;
    int count = 0;
    queue.postAfter(50s, [&] { ++count; });
    queue.postAfter(3h, [&] { ++count; });
    // With a 1 h limit, runAll runs the 50 s item and stops there. The 3 h item stays pending and
    // the clock is left at 50 s, not 1 h.
    queue.runAll(1h);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(queue.now(), 50s);
}

TEST(LoopQueueTest, RunsPostsFromOtherThreadsUntilQuit) {
    LoopQueue queue;
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
        // quit is posted last and with a delay, so the 100 immediate posts from this thread run
        // first, in posting order.
        queue.postAfter(20ms, [&] { queue.quit(); });
    });
    queue.run();
    producer.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace ondine
