#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ondine {

// Time on the main queue's monotonic clock, counted from the clock's origin.
using Duration = std::chrono::nanoseconds;

// Handle of work posted with a delay; cancel() keeps it from running if it has
// not started yet. Copies share the same work. Safe from any thread.
class DelayedWork {
public:
    DelayedWork() = default;
    explicit DelayedWork(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() const {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The one sequential executor everything user-visible runs on. post and
// postAfter may be called from any thread; the work itself always runs on the
// queue, one item at a time, in due-time order (posting order for equal times).
class MainQueue {
public:
    virtual ~MainQueue() = default;
    void post(std::function<void()> work) { postAfter(Duration::zero(), std::move(work)); }
    virtual DelayedWork postAfter(Duration delay, std::function<void()> work) = 0;
    virtual Duration now() const = 0;
    double nowSeconds() const { return std::chrono::duration<double>(now()).count(); }

    // Whether the calling thread is the one the queue runs its work on: the
    // thread that created it, or the one that last ran a LoopQueue.
    bool isCurrentThread() const { return thread_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

protected:
    void bindToCurrentThread() { thread_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

private:
    std::atomic<std::thread::id> thread_{std::this_thread::get_id()};
};

// Members documented as "main queue only" call this first. Debug builds stop
// at once when such a member is reached from another thread, where it would
// race with everything else on the queue; release builds pay nothing.
inline void assertOnMainQueue([[maybe_unused]] const MainQueue& queue) { assert(queue.isCurrentThread()); }

// The time-ordered list of pending work both queues share.
class WorkSchedule {
public:
    DelayedWork add(Duration due, std::function<void()> work);
    // Removes and returns the earliest work due at or before `limit`, skipping
    // cancelled entries; false when there is none.
    bool takeDue(Duration limit, std::function<void()>& work);
    bool nextDue(Duration& due) const;
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::function<void()> work;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    void dropCancelledFront();
    std::multimap<std::pair<Duration, std::uint64_t>, Entry> entries_;
    std::uint64_t sequence_ = 0;
};

// A queue in virtual time for tests: nothing runs until the test says so.
// Work posted from other threads is picked up by the next run call.
class ManualQueue final : public MainQueue {
public:
    DelayedWork postAfter(Duration delay, std::function<void()> work) override;
    Duration now() const override;

    // Runs everything already due (and whatever that posts for now).
    void runUntilIdle();
    // Moves the clock forward by `step`, running each piece of work at its due time.
    void advance(Duration step);
    // Runs work in due order, moving the clock, until nothing is pending or
    // `limit` of virtual time has passed.
    void runAll(Duration limit = std::chrono::hours(24));
    bool hasPending() const;

private:
    void advanceTo(Duration target);
    mutable std::mutex mutex_;
    WorkSchedule schedule_;
    Duration now_{0};
};

// The production queue for programs without a toolkit loop: run() executes
// work on the calling thread until quit() is called.
class LoopQueue final : public MainQueue {
public:
    DelayedWork postAfter(Duration delay, std::function<void()> work) override;
    Duration now() const override;
    void run();
    void quit();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    WorkSchedule schedule_;
    bool quitting_ = false;
};

// The system's monotonic uptime.
Duration monotonicNow();

}  // namespace ondine
