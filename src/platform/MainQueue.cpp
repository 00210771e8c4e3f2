/*
 * Implements the pending-work schedule and the two queues built on it. WorkSchedule keys each
 * entry by due time and a posting sequence number, and cancellation is a shared flag that is only
 * checked when entries are looked at. ManualQueue moves a virtual clock only inside its run calls;
 * LoopQueue sleeps on a condition variable against the steady clock. Both release their mutex
 * while work runs, so work may post more.
 */
#include "platform/MainQueue.h"

#include <algorithm>

namespace ondine {

Duration monotonicNow() {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

DelayedWork WorkSchedule::add(Duration due, std::function<void()> work) {
    // The entry and the returned handle share this flag; a cancelled entry stays in the map until
    // it reaches the front.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Equal due times differ by sequence: two posts due at 5 ns get keys (5, 0) and (5, 1) and run
    // in that order.
    entries_.emplace(std::make_pair(due, sequence_++), Entry{std::move(work), cancelled});
    return DelayedWork(cancelled);
}

void WorkSchedule::dropCancelledFront() {
    while (!entries_.empty() && entries_.begin()->second.cancelled->load()) entries_.erase(entries_.begin());
}

bool WorkSchedule::nextDue(Duration& due) const {
    // Being const, this skips cancelled entries instead of erasing them.
    for (const auto& [key, entry] : entries_) {
        if (!entry.cancelled->load()) {
            due = key.first;
            return true;
        }
    }
    return false;
}

bool WorkSchedule::takeDue(Duration limit, std::function<void()>& work) {
    dropCancelledFront();
    // Cancelled entries are dropped first so a cancelled front entry cannot hide due work behind
    // it.
    if (entries_.empty() || entries_.begin()->first.first > limit) return false;
    work = std::move(entries_.begin()->second.work);
    entries_.erase(entries_.begin());
    return true;
}

// ManualQueue

DelayedWork ManualQueue::postAfter(Duration delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    // A negative delay is clamped to zero, so the work is due now rather than in the past.
    return schedule_.add(now_ + std::max(delay, Duration::zero()), std::move(work));
}

Duration ManualQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualQueue::runUntilIdle() { advanceTo(now()); }

void ManualQueue::advance(Duration step) { advanceTo(now() + step); }

void ManualQueue::advanceTo(Duration target) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            Duration due{};
            // The max keeps the clock from moving backwards when the target lies before now_.
            if (!schedule_.nextDue(due) || due > target) {
                now_ = std::max(now_, target);
                return;
            }
            // The clock jumps to the entry's due time before it runs, so the work sees now() equal
            // to that time.
            now_ = std::max(now_, due);
            // The entry may have been cancelled from another thread since nextDue, as cancel()
            // takes no lock; the loop then looks again.
            if (!schedule_.takeDue(now_, work)) continue;
        }
        // Work runs outside the lock so it can post to this queue.
        work();
    }
}

void ManualQueue::runAll(Duration limit) {
    const Duration end = now() + limit;
    for (;;) {
        Duration due{};
        {
            std::lock_guard lock(mutex_);
            // The end is fixed at the start; each advanceTo also runs zero-delay work that the due
            // work posts.
            if (!schedule_.nextDue(due) || due > end) return;
        }
        advanceTo(due);
    }
}

bool ManualQueue::hasPending() const {
    std::lock_guard lock(mutex_);
    Duration due{};
    return schedule_.nextDue(due);
}

// LoopQueue

DelayedWork LoopQueue::postAfter(Duration delay, std::function<void()> work) {
    // Notified under the lock: a worker posting its last result must be done
    // with the queue once the loop can see that result, since the owner may
    // destroy the queue right after running it.
    std::lock_guard lock(mutex_);
    DelayedWork handle = schedule_.add(monotonicNow() + std::max(delay, Duration::zero()), std::move(work));
    wake_.notify_one();
    return handle;
}

Duration LoopQueue::now() const { return monotonicNow(); }

void LoopQueue::run() {
    // Makes isCurrentThread() true on the thread that runs the loop.
    bindToCurrentThread();
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        std::function<void()> work;
        if (schedule_.takeDue(monotonicNow(), work)) {
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        Duration due{};
        if (schedule_.nextDue(due)) {
            // The steady clock's own epoch is the origin of monotonicNow, so the due time converts
            // directly; a new post or a spurious wake makes the loop check again.
            wake_.wait_until(lock, std::chrono::steady_clock::time_point(due));
        } else {
            wake_.wait(lock);
        }
    }
    // Reset so that run() can be called again after a quit.
    quitting_ = false;
}

void LoopQueue::quit() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    wake_.notify_one();
}

}  // namespace ondine
