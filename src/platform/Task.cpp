/*
 * Holds the out-of-line parts of the task machinery for the main queue: a cancellation that runs
 * each registered waker once, the start of a spawned task, the queued wake-ups of Signal and
 * Event, the error inspection behind Outcome, and whenAll. whenAll starts each task as a child
 * that counts down a shared counter and keeps the first error, then waits on a Signal until the
 * count reaches zero.
 */
#include "platform/Task.h"

namespace ondine {
namespace detail {

void Cancellation::cancel() {
    if (std::exchange(cancelled_, true)) return;
    // Wakers only post resumptions, so none of them re-enters this object.
    auto wakers = std::move(wakers_);
    wakers_.clear();
    for (auto& [id, wake] : wakers) wake();
}

std::uint64_t Cancellation::addWaker(std::function<void()> wake) {
    const std::uint64_t id = nextWaker_++;
    // A wait that registers after cancellation is woken at once; it still gets an id, so a later
    // removeWaker of it erases nothing.
    if (cancelled_) {
        wake();
    } else {
        wakers_.emplace(id, std::move(wake));
    }
    return id;
}

void Cancellation::removeWaker(std::uint64_t id) { wakers_.erase(id); }

// Used when a spawned task ends with an error: TaskCancelled is its normal end, and any other
// exception ends the program.
void PromiseBase::rethrowIfNotCancelled(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return;
    } catch (...) {
        std::terminate();
    }
}

TaskHandle start(Task<void> task, std::shared_ptr<Cancellation> cancellation) {
    // Once released, the frame is no longer destroyed by the Task; the finished flag makes the
    // final suspension mark it done and destroy it.
    auto handle = task.release();
    auto finished = std::make_shared<bool>(false);
    handle.promise().cancellation = cancellation;
    handle.promise().finished = finished;
    handle.resume();
    return TaskHandle(std::move(cancellation), std::move(finished));
}

}  // namespace detail

void Signal::send() {
    if (finished_) return;
    pending_ = true;
    wakeWaiter();
}

void Signal::finish() {
    if (std::exchange(finished_, true)) return;
    wakeWaiter();
}

void Signal::wakeWaiter() {
    if (auto waiter = std::exchange(waiter_, nullptr)) {
        // Resumed from the queue, never inside the sender's own call.
        queue_.post([waiter] { waiter->resume(); });
    }
}

void Event::set() {
    if (std::exchange(set_, true)) return;
    // Resumed from the queue, never inside the setter's own call.
    for (const auto& waiter : waiters_) queue_.post([waiter] { waiter->resume(); });
}

namespace detail {

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string messageOf(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unexpected error occurred.";
    }
}

}  // namespace detail

namespace {

struct Joint {
    explicit Joint(MainQueue& queue, std::size_t count) : done(queue), remaining(count) {}
    Signal done;
    std::size_t remaining;
    std::exception_ptr error;
};

Task<void> joinOne(Task<void> task, std::shared_ptr<Joint> joint) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Only the first error is kept; every task still counts down whether it failed or not.
        if (!joint->error) joint->error = std::current_exception();
    }
    // Only the last task to finish sends: with three tasks, remaining goes 3, 2, 1, 0 and the
    // third sends.
    if (--joint->remaining == 0) joint->done.send();
}

}  // namespace

Task<void> whenAll(MainQueue& queue, std::vector<Task<void>> tasks) {
    auto joint = std::make_shared<Joint>(queue, tasks.size());
    // The children share the awaiting task's cancellation, so cancelling it cancels them all.
    auto cancellation = co_await detail::currentCancellation();
    for (auto& task : tasks) detail::start(joinOne(std::move(task), joint), cancellation);
    while (joint->remaining > 0) co_await joint->done.wait();
    if (joint->error) std::rethrow_exception(joint->error);
}

}  // namespace ondine
