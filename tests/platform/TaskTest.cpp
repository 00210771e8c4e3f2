#include "platform/Task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ondine {
namespace {

// Jobs handed to the worker wait here until the test runs them on a thread of
// its own, so the cross-thread hand-over is exercised without any timing.
struct HeldJobs {
    std::vector<std::function<void()>> jobs;
    auto executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAllOnAnotherThread() {
        std::thread worker([jobs = std::move(jobs)] {
            for (auto& job : jobs) job();
        });
        worker.join();
        jobs.clear();
    }
};

Task<int> twiceAfter(MainQueue& queue, Duration delay, int value) {
    co_await sleepFor(queue, delay);
    co_return value * 2;
}

Task<int> failing(MainQueue& queue) {
    co_await sleepFor(queue, 1s);
    throw std::runtime_error("no luck");
}

TEST(TaskTest, SleepsOnTheQueueClockAndReturnsThroughAwaitingTasks) {
    ManualQueue queue;
    std::vector<std::string> log;
    auto handle = spawn([](MainQueue& q, std::vector<std::string>& out) -> Task<void> {
        out.push_back("start@" + std::to_string(q.nowSeconds()));
        const int value = co_await twiceAfter(q, 2s, 21);
        out.push_back(std::to_string(value) + "@" + std::to_string(q.nowSeconds()));
        try {
            co_await failing(q);
        } catch (const std::runtime_error& error) {
            out.push_back(std::string(error.what()) + "@" + std::to_string(q.nowSeconds()));
        }
    }(queue, log));

    EXPECT_EQ(log, std::vector<std::string>{"start@0.000000"});  // runs at once up to its first wait
    queue.advance(1999ms);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(handle.isFinished());
    queue.advance(1ms);
    queue.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"start@0.000000", "42@2.000000", "no luck@3.000000"}));
    EXPECT_TRUE(handle.isFinished());
    EXPECT_FALSE(queue.hasPending());
}

TEST(TaskTest, CancellationWakesEveryWaitOfTheTaskAndItsChildrenOnTheNextTurn) {
    ManualQueue queue;
    HeldJobs worker;
    auto signal = std::make_shared<Signal>(queue);
    std::vector<std::string> log;

    auto waitOn = [&](std::string name, std::function<Task<void>()> wait) {
        return spawn([](std::string n, std::function<Task<void>()> w, std::vector<std::string>& out) -> Task<void> {
            try {
                co_await w();
                out.push_back(n + " finished");
            } catch (const TaskCancelled&) {
                out.push_back(n + " cancelled");
            }
            out.push_back(n + (co_await taskIsCancelled() ? " sees cancelled" : " sees running"));
        }(std::move(name), std::move(wait), log));
    };
    auto sleeper = waitOn("sleep", [&]() -> Task<void> { co_await twiceAfter(queue, 1h, 1); });
    auto signalled = waitOn("signal", [&]() -> Task<void> { co_await signal->wait(); });
    auto working = waitOn("worker", [&]() -> Task<void> {
        co_await onWorker(queue, worker.executor(), [] { return 7; });
    });

    sleeper.cancel();
    signalled.cancel();
    working.cancel();
    EXPECT_TRUE(log.empty());  // nothing resumes inside cancel()
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"sleep cancelled", "sleep sees cancelled", "signal cancelled",
                                             "signal sees cancelled", "worker cancelled", "worker sees cancelled"}));
    EXPECT_TRUE(sleeper.isFinished() && signalled.isFinished() && working.isFinished());
    EXPECT_EQ(queue.now(), 0s);

    // The abandoned work still runs to its end; its late result is dropped.
    worker.runAllOnAnotherThread();
    queue.runUntilIdle();
    EXPECT_EQ(log.size(), 6u);
}

TEST(TaskTest, WorkerResultsAndErrorsResumeOnTheMainQueue) {
    ManualQueue queue;
    HeldJobs worker;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::string> log;
    spawn([](MainQueue& q, HeldJobs& w, std::thread::id main, std::vector<std::string>& out) -> Task<void> {
        std::thread::id ranOn;
        const std::string text = co_await onWorker(q, w.executor(), [&ranOn] {
            ranOn = std::this_thread::get_id();
            return std::string("computed");
        });
        out.push_back(text + (ranOn != main ? " elsewhere" : " on main"));
        out.push_back(std::this_thread::get_id() == main ? "resumed on main" : "resumed elsewhere");
        try {
            co_await onWorker(q, w.executor(), [] { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error& error) {
            out.push_back(error.what());
        }
    }(queue, worker, mainThread, log));

    queue.runUntilIdle();
    EXPECT_TRUE(log.empty());
    worker.runAllOnAnotherThread();
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"computed elsewhere", "resumed on main"}));
    worker.runAllOnAnotherThread();
    queue.runUntilIdle();
    EXPECT_EQ(log.back(), "disk full");
}

TEST(TaskTest, SignalKeepsOnePendingWakeAndEndsWithFinish) {
    ManualQueue queue;
    auto signal = std::make_shared<Signal>(queue);
    std::vector<bool> wakes;
    auto handle = spawn([](std::shared_ptr<Signal> s, std::vector<bool>& out) -> Task<void> {
        for (;;) {
            const bool woken = co_await s->wait();
            out.push_back(woken);
            if (!woken) co_return;
        }
    }(signal, wakes));

    signal->send();
    signal->send();
    signal->send();
    EXPECT_TRUE(wakes.empty());  // the waiter resumes from the queue, not inside send()
    queue.runUntilIdle();
    EXPECT_EQ(wakes, std::vector<bool>{true});  // three sends while it waited: one pass

    signal->send();
    signal->finish();
    signal->send();  // ignored once finished
    queue.runUntilIdle();
    EXPECT_EQ(wakes, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(handle.isFinished());
}

TEST(TaskTest, WhenAllRunsTasksTogetherAndReturnsAfterTheLast) {
    ManualQueue queue;
    std::vector<std::string> log;
    std::vector<Task<void>> tasks;
    for (int seconds : {3, 1, 2}) {
        tasks.push_back([](MainQueue& q, int s, std::vector<std::string>& out) -> Task<void> {
            co_await sleepFor(q, std::chrono::seconds(s));
            out.push_back(std::to_string(s));
            if (s == 1) throw std::runtime_error("first failure");
        }(queue, seconds, log));
    }
    spawn([](MainQueue& q, std::vector<Task<void>> all, std::vector<std::string>& out) -> Task<void> {
        try {
            co_await whenAll(q, std::move(all));
        } catch (const std::runtime_error& error) {
            out.push_back(std::string(error.what()) + "@" + std::to_string(q.nowSeconds()));
        }
    }(queue, std::move(tasks), log));

    queue.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3", "first failure@3.000000"}));  // concurrent: 3 s, not 6 s
}

}  // namespace
}  // namespace ondine
