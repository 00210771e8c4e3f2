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
    // Work posted by onWorker, kept unrun until runAllOnAnotherThread or until the test clears it.
    std::vector<std::function<void()>> jobs;
    auto executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // The jobs move into the thread's lambda, and join makes their effects visible before
    // returning. clear then leaves the moved-from vector empty for later posts.
    void runAllOnAnotherThread() {
        std::thread worker([jobs = std::move(jobs)] {
            for (auto& job : jobs) job();
        });
        worker.join();
        jobs.clear();
    }
};

// Resumes after `delay` on the queue's clock; 21 becomes 42.
Task<int> twiceAfter(MainQueue& queue, Duration delay, int value) {
    co_await sleepFor(queue, delay);
    co_return value * 2;
}

// Throws only after a one-second suspension, so the error reaches the awaiting task through a
// resumption.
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
    // One millisecond short of the 2 s sleep, so nothing more is logged.
    queue.advance(1999ms);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(handle.isFinished());
    // At 2 s twiceAfter resumes and "42@2" is logged. failing then sleeps a further second, which
    // the next advance reaches at 3 s.
    queue.advance(1ms);
    queue.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"start@0.000000", "42@2.000000", "no luck@3.000000"}));
    EXPECT_TRUE(handle.isFinished());
    // Every timer has fired; none is left queued.
    EXPECT_FALSE(queue.hasPending());
}

TEST(TaskTest, CancellationWakesEveryWaitOfTheTaskAndItsChildrenOnTheNextTurn) {
    ManualQueue queue;
    HeldJobs worker;
    auto signal = std::make_shared<Signal>(queue);
    std::vector<std::string> log;

    // Logs how each wait ended, then what taskIsCancelled reports afterwards, so the test shows
    // the cancelled state persists after the catch.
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
    // An hour-long sleep that can only end early through cancellation.
    auto sleeper = waitOn("sleep", [&]() -> Task<void> { co_await twiceAfter(queue, 1h, 1); });
    auto signalled = waitOn("signal", [&]() -> Task<void> { co_await signal->wait(); });
    auto working = waitOn("worker", [&]() -> Task<void> {
        co_await onWorker(queue, worker.executor(), [] { return 7; });
    });

    sleeper.cancel();
    signalled.cancel();
    working.cancel();
    EXPECT_TRUE(log.empty());  // nothing resumes inside cancel()
    // The cancelled waits resume here, in the order they were cancelled.
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"sleep cancelled", "sleep sees cancelled", "signal cancelled",
                                             "signal sees cancelled", "worker cancelled", "worker sees cancelled"}));
    EXPECT_TRUE(sleeper.isFinished() && signalled.isFinished() && working.isFinished());
    // No virtual time passed: the sleep ended by cancellation, not by its timer.
    EXPECT_EQ(queue.now(), 0s);

    // The abandoned work still runs to its end; its late result is dropped.
    worker.runAllOnAnotherThread();
    // The late result is posted back, but its task has finished, so no seventh entry appears.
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
        // ranOn lives in the coroutine frame, so the worker thread writes into memory that
        // survives the suspension.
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

    // The job is still held, so running the queue resumes nothing.
    queue.runUntilIdle();
    EXPECT_TRUE(log.empty());
    worker.runAllOnAnotherThread();
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"computed elsewhere", "resumed on main"}));
    // The second onWorker call is posted only after the first resumed, so a second round of held
    // jobs is needed.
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
            // true for a wake, false once the signal is finished.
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
    // Sends made while no pass is running merge into one pending wake.
    EXPECT_EQ(wakes, std::vector<bool>{true});  // three sends while it waited: one pass

    signal->send();
    // The pending wake is delivered first (true), then the finish (false), which ends the loop.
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
    // Started in order 3, 1, 2; the clock finishes them in order 1, 2, 3.
    for (int seconds : {3, 1, 2}) {
        tasks.push_back([](MainQueue& q, int s, std::vector<std::string>& out) -> Task<void> {
            co_await sleepFor(q, std::chrono::seconds(s));
            out.push_back(std::to_string(s));
            // The 1 s task fails first, yet the error surfaces only after the 3 s task ends.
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

    // runAll goes on to every timer, so the clock ends at 3 s.
    queue.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3", "first failure@3.000000"}));  // concurrent: 3 s, not 6 s
}

TEST(TaskTest, EventWakesEveryWaiterOnceAndLateWaitersAtOnce) {
    ManualQueue queue;
    auto event = std::make_shared<Event>(queue);
    std::vector<std::string> log;
    auto waiter = [](std::shared_ptr<Event> e, MainQueue& q, std::string name, std::vector<std::string>& out) -> Task<void> {
        co_await e->wait();
        out.push_back(name + "@" + std::to_string(q.nowSeconds()));
    };
    // Both waiters suspend inside spawn, since the event is not yet set.
    spawn(waiter(event, queue, "first", log));
    spawn(waiter(event, queue, "second", log));
    queue.advance(2s);
    EXPECT_TRUE(log.empty());

    event->set();
    EXPECT_TRUE(log.empty());  // resumed from the queue, not inside set()
    event->set();              // a second set changes nothing
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first@2.000000", "second@2.000000"}));

    // The event is already set, so the wait completes inside spawn without touching the queue.
    spawn(waiter(event, queue, "late", log));  // already set: no wait at all
    EXPECT_EQ(log.back(), "late@2.000000");
}

TEST(TaskTest, WaitsWithADeadlineEndAtTheDeadlineOrWhenWoken) {
    ManualQueue queue;
    auto event = std::make_shared<Event>(queue);
    auto signal = std::make_shared<Signal>(queue);
    std::vector<std::string> log;
    // Maps each result to text; "?" covers any value outside the three cases.
    const auto name = [](WaitResult result) {
        switch (result) {
        case WaitResult::woken: return "woken";
        case WaitResult::finished: return "finished";
        case WaitResult::timedOut: return "timed out";
        }
        return "?";
    };
    spawn([](std::shared_ptr<Event> e, std::shared_ptr<Signal> s, MainQueue& q, auto describe,
             std::vector<std::string>& out) -> Task<void> {
        const auto note = [&](WaitResult r) { out.push_back(std::string(describe(r)) + "@" + std::to_string(q.nowSeconds())); };
        note(co_await e->waitUntil(q.now() + 3s));  // nobody sets it
        note(co_await e->waitUntil(q.now() + 3s));  // set after 1 s
        note(co_await s->waitUntil(q.now() + 5s));  // sent after 2 s
        note(co_await s->waitUntil(q.now() - 1s));  // a deadline already past: no wait
        note(co_await s->waitUntil(q.now() + 5s));  // the stream ends after 1 s
    }(event, signal, queue, name, log));

    // Timeline: wait 1 times out at 3 s. Wait 2 (deadline 6) is woken by set at 4. Wait 3
    // (deadline 9) is woken by send at 6. Wait 4's deadline of 5 has already passed, so it times
    // out at 6 at once. Wait 5 (deadline 11) ends with finish at 7.
    queue.advance(3s);
    queue.advance(1s);
    event->set();
    queue.advance(2s);
    signal->send();
    queue.advance(1s);
    signal->finish();
    queue.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"timed out@3.000000", "woken@4.000000", "woken@6.000000",
                                             "timed out@6.000000", "finished@7.000000"}));
    // Waits that were woken or finished have also removed their deadline timers.
    EXPECT_FALSE(queue.hasPending());  // no deadline timer is left behind
}

TEST(TaskTest, AttemptHandsBackTheValueOrTheErrorOrTheCancellation) {
    ManualQueue queue;
    std::vector<std::string> log;
    auto handle = spawn([](MainQueue& q, std::vector<std::string>& out) -> Task<void> {
        auto doubled = co_await attempt(twiceAfter(q, 1s, 21));
        out.push_back(std::to_string(doubled.value()) + (doubled.succeeded() ? " ok" : " failed"));
        auto failed = co_await attempt(failing(q));
        out.push_back(failed.message() + (failed.wasCancelled() ? " cancelled" : " not cancelled"));
        auto cancelled = co_await attempt(twiceAfter(q, 1h, 1));
        out.push_back(cancelled.wasCancelled() ? "cancelled" : "not cancelled");
    }(queue, log));

    // Reaches 1 s, where 42 is ready, and 2 s, where failing throws. The third attempt is then
    // asleep for an hour.
    queue.advance(2s);
    // attempt reports the cancellation as a value instead of rethrowing, so the task logs it and
    // finishes.
    handle.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"42 ok", "no luck not cancelled", "cancelled"}));
    EXPECT_TRUE(handle.isFinished());
}

TEST(TaskTest, WorkDroppedUnrunByItsWorkerResumesItsTaskAsCancelled) {
    ManualQueue queue;
    HeldJobs worker;
    std::string outcome = "waiting";
    spawn([](MainQueue& q, HeldJobs& w, std::string& out) -> Task<void> {
        try {
            auto work = onWorker(q, w.executor(), [] { return 1; });
            co_await work;
            out = "ran";
        } catch (const TaskCancelled&) {
            out = "cancelled";
        }
    }(queue, worker, outcome));

    // Destroying the unrun job is what resumes the task, and the resumption still goes through the
    // queue.
    worker.jobs.clear();  // what a worker does with queued work when its owner goes
    EXPECT_EQ(outcome, "waiting");
    queue.runUntilIdle();
    EXPECT_EQ(outcome, "cancelled");
}

TEST(MainQueueDeathTest, MainQueueOnlyCodeStopsDebugBuildsWhenReachedFromAnotherThread) {
    ManualQueue queue;
    assertOnMainQueue(queue);  // the creating thread is the queue's
    // In debug builds the statement must end the process with output matching "isCurrentThread".
    // In other builds it just runs.
    EXPECT_DEBUG_DEATH(
        {
            std::thread other([&] { assertOnMainQueue(queue); });
            other.join();
        },
        "isCurrentThread");
}

}  // namespace
}  // namespace ondine
