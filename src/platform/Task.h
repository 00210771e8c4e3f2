#pragma once

// Coroutines over the main queue. A long sequence of waits with a check after
// each (a translation worker, a run's start, a download) reads top to bottom
// as a Task instead of a chain of callbacks:
//
//     Task<void> Worker::run() {
//         co_await sleepFor(queue_, 1s);                          // the queue's clock: virtual in tests
//         auto working = onWorker(queue_, worker_, [] { return slowWork(); });
//         auto text = co_await working;                           // never a lambda inside co_await (GCC 12)
//         while (co_await wake->wait()) { ... }                   // a Signal
//     }
//
// Everything a task does between two waits runs on the main queue. A task
// does nothing until it is awaited by another task or started with spawn().
// A task started with spawn() and every task it awaits share one
// cancellation: once cancelled, every wait resumes promptly and throws
// TaskCancelled, so cancellation is checked at each resumption without the
// task having to ask. Results and errors travel to the awaiting task; an
// exception escaping a spawned task other than TaskCancelled is a bug and
// terminates the program, as it would on a std::thread.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

namespace ondine {

// Thrown at a wait of a cancelled task. Cancellation is never shown to a user.
struct TaskCancelled : std::exception {
    const char* what() const noexcept override { return "The task was cancelled."; }
};

template <class T = void>
class Task;

namespace detail {

// The cancellation one spawned task shares with everything it awaits. Only
// touched on the main queue.
class Cancellation {
public:
    bool isCancelled() const { return cancelled_; }
    void cancel();
    // `wake` runs once, on cancellation, to make a pending wait resume.
    std::uint64_t addWaker(std::function<void()> wake);
    void removeWaker(std::uint64_t id);

private:
    bool cancelled_ = false;
    std::uint64_t nextWaker_ = 0;
    std::map<std::uint64_t, std::function<void()>> wakers_;
};

// Resumes a suspended coroutine at most once, whichever of its wake-ups
// (completion, cancellation) comes first. Main queue only.
template <class Result>
class SignalAwaiter;
template <class Result>
class EventAwaiter;

class Resumption {
public:
    explicit Resumption(std::coroutine_handle<> handle) : handle_(handle) {}
    void resume() {
        if (std::exchange(resumed_, true)) return;
        handle_.resume();
    }
    bool hasResumed() const { return resumed_; }

private:
    std::coroutine_handle<> handle_;
    bool resumed_ = false;
};

// The part of a wait that every awaitable shares: register with the
// cancellation on suspension, deregister and check it on resumption.
class WaitBase {
protected:
    // For awaitables that may not suspend: remembers the cancellation so that
    // finishWait() still throws for a task that was cancelled already.
    template <class Promise>
    void noteCancellation(std::coroutine_handle<Promise> handle) {
        cancellation_ = handle.promise().cancellation;
    }
    template <class Promise>
    void registerWait(std::coroutine_handle<Promise> handle, MainQueue& queue) {
        noteCancellation(handle);
        resumption_ = std::make_shared<Resumption>(handle);
        waker_ = cancellation_->addWaker([&queue, resumption = resumption_] {
            queue.post([resumption] { resumption->resume(); });
        });
    }
    // Resumes the wait at `deadline` on the queue's clock unless something
    // else resumed it first. Call after registerWait().
    void resumeAt(MainQueue& queue, Duration deadline) {
        timer_ = queue.postAfter(deadline - queue.now(), [resumption = resumption_] { resumption->resume(); });
    }
    // First thing in await_resume: throws TaskCancelled for a cancelled task.
    void finishWait() {
        timer_.cancel();
        if (!cancellation_) return;
        if (resumption_) cancellation_->removeWaker(waker_);
        if (cancellation_->isCancelled()) throw TaskCancelled();
    }

    std::shared_ptr<Cancellation> cancellation_;
    std::shared_ptr<Resumption> resumption_;
    std::uint64_t waker_ = 0;
    DelayedWork timer_;
};

// Tells the running task's cancellation without suspending.
class CancellationQuery {
public:
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) noexcept {
        cancellation_ = handle.promise().cancellation;
        return false;  // never suspends
    }
    std::shared_ptr<Cancellation> await_resume() noexcept { return std::move(cancellation_); }

private:
    std::shared_ptr<Cancellation> cancellation_;
};

class CancelledQuery : public CancellationQuery {
public:
    bool await_resume() noexcept { return CancellationQuery::await_resume()->isCancelled(); }
};

inline CancellationQuery currentCancellation() { return {}; }

class SleepAwaiter : WaitBase {
public:
    SleepAwaiter(MainQueue& queue, Duration delay) : queue_(queue), delay_(delay) {}
    bool await_ready() noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        registerWait(handle, queue_);
        resumeAt(queue_, queue_.now() + delay_);
    }
    void await_resume() { finishWait(); }

private:
    MainQueue& queue_;
    Duration delay_;
};

template <class Executor, class Work>
class WorkerAwaiter : WaitBase {
public:
    using Result = std::invoke_result_t<Work&>;

    WorkerAwaiter(MainQueue& queue, Executor executor, Work work)
        : queue_(queue), executor_(std::move(executor)), work_(std::move(work)) {}
    bool await_ready() noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        registerWait(handle, queue_);
        auto delivery = std::make_shared<Delivery>(queue_, outcome_, resumption_);
        executor_([work = std::move(work_), delivery]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    delivery->outcome->value = true;
                } else {
                    delivery->outcome->value.emplace(work());
                }
            } catch (...) {
                delivery->outcome->error = std::current_exception();
            }
            delivery->deliver();
        });
    }
    Result await_resume() {
        finishWait();
        if (outcome_->error) std::rethrow_exception(outcome_->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*outcome_->value);
    }

private:
    // Written by the worker; read on the main queue only after the worker
    // posted its resumption (the queue's lock orders the two).
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    // Resumes the waiting task once: after the work ran, or, when the worker
    // dropped the work unrun (its owner went away), with TaskCancelled.
    struct Delivery {
        Delivery(MainQueue& mainQueue, std::shared_ptr<Outcome> result, std::shared_ptr<Resumption> waiter)
            : queue(mainQueue), outcome(std::move(result)), resumption(std::move(waiter)) {}
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery() {
            if (delivered) return;
            outcome->error = std::make_exception_ptr(TaskCancelled());
            deliver();
        }
        void deliver() {
            delivered = true;
            queue.post([waiter = resumption] { waiter->resume(); });
        }
        MainQueue& queue;
        std::shared_ptr<Outcome> outcome;
        std::shared_ptr<Resumption> resumption;
        bool delivered = false;
    };
    MainQueue& queue_;
    Executor executor_;
    Work work_;
    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
};

class PromiseBase {
public:
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // Set for a spawned task: it owns its frame and reports when it is done.
    std::shared_ptr<bool> finished;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            PromiseBase& promise = handle.promise();
            if (promise.continuation) return promise.continuation;
            if (promise.finished) {
                *promise.finished = true;
                if (promise.error) rethrowIfNotCancelled(promise.error);
                handle.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

private:
    static void rethrowIfNotCancelled(const std::exception_ptr& error) noexcept;
};

template <class T>
class Promise : public PromiseBase {
public:
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
public:
    Task<void> get_return_object();
    void return_void() {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

namespace detail {
template <class T>
struct TaskAwaiter {
    std::coroutine_handle<Promise<T>> handle;
    bool await_ready() noexcept { return false; }
    template <class Parent>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Parent> parent) noexcept {
        handle.promise().cancellation = parent.promise().cancellation;
        handle.promise().continuation = parent;
        return handle;
    }
    T await_resume() { return handle.promise().take(); }
};
}  // namespace detail

// A lazily started coroutine producing a T (or throwing). Move-only; owns its
// frame until spawned.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    // Awaiting runs the task within the awaiting task's cancellation.
    auto operator co_await() && noexcept { return detail::TaskAwaiter<T>{handle_}; }

    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

private:
    std::coroutine_handle<promise_type> handle_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> detail::Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// The handle of a spawned task. Dropping it neither cancels nor waits.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(std::shared_ptr<detail::Cancellation> cancellation, std::shared_ptr<bool> finished)
        : cancellation_(std::move(cancellation)), finished_(std::move(finished)) {}
    // Main queue only. The task's pending wait resumes on the next turn of
    // the queue and throws TaskCancelled.
    void cancel() const {
        if (cancellation_) cancellation_->cancel();
    }
    bool isFinished() const { return !finished_ || *finished_; }
    bool isCancelled() const { return cancellation_ && cancellation_->isCancelled(); }

private:
    std::shared_ptr<detail::Cancellation> cancellation_;
    std::shared_ptr<bool> finished_;
};

namespace detail {
TaskHandle start(Task<void> task, std::shared_ptr<Cancellation> cancellation);
}

// Starts a task now, on the calling (main-queue) thread: it runs until its
// first wait, then resumes from the queue. The task owns itself from here on.
inline TaskHandle spawn(Task<void> task) {
    return detail::start(std::move(task), std::make_shared<detail::Cancellation>());
}

// `co_await taskIsCancelled()` tells whether the current task has been
// cancelled, without waiting.
inline detail::CancelledQuery taskIsCancelled() { return {}; }

// Sleeps `delay` on the queue's clock.
inline detail::SleepAwaiter sleepFor(MainQueue& queue, Duration delay) { return {queue, delay}; }

// Runs `work` off the main queue through `executor` (any callable that runs a
// std::function<void()> elsewhere) and resumes on `queue` with its result or
// its exception. If the task is cancelled meanwhile it resumes at once; the
// work still runs to its end and its result is dropped. Work the executor
// drops unrun resumes the task with TaskCancelled. The queue must outlive
// the executor.
template <class Executor, class Work>
detail::WorkerAwaiter<std::decay_t<Executor>, Work> onWorker(MainQueue& queue, Executor&& executor, Work work) {
    return {queue, std::forward<Executor>(executor), std::move(work)};
}

// The same on a worker thread its owner keeps and joins. The work must not
// hold the last reference to that owner (a worker cannot join itself).
template <class Work>
auto onWorker(MainQueue& queue, SerialQueue& worker, Work work) {
    return onWorker(queue, [&worker](std::function<void()> job) { worker.post(std::move(job)); }, std::move(work));
}

// How a wait with a deadline ended.
enum class WaitResult {
    woken,     // the event was set, or the signal sent
    finished,  // the signal's stream ended
    timedOut,  // the queue's clock reached the deadline first
};

// A wake-up stream between main-queue code and one waiting task. It holds at
// most one pending signal, so any number of send() calls before the waiter
// runs again cause exactly one more pass. finish() ends the stream.
// Main queue only.
class Signal {
public:
    explicit Signal(MainQueue& queue) : queue_(queue) {}
    ~Signal() { finish(); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void send();
    void finish();
    bool isFinished() const { return finished_; }

    // co_await wait(): true for a signal, false once the stream has ended.
    // The waiting task keeps the Signal alive (it holds it by shared_ptr).
    detail::SignalAwaiter<bool> wait();
    // co_await waitUntil(deadline): the same, or timedOut when the queue's
    // clock reaches `deadline` (a time of queue.now()) first.
    detail::SignalAwaiter<WaitResult> waitUntil(Duration deadline);

private:
    template <class Result>
    friend class detail::SignalAwaiter;
    void wakeWaiter();
    MainQueue& queue_;
    bool pending_ = false;
    bool finished_ = false;
    std::shared_ptr<detail::Resumption> waiter_;
};

// A one-shot event: set once, waited for by any number of tasks. A wait that
// begins after it was set returns at once. Main queue only.
class Event {
public:
    explicit Event(MainQueue& queue) : queue_(queue) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    bool isSet() const { return set_; }

    // co_await wait(): returns once the event is set. The waiting task keeps
    // the Event alive, as with Signal.
    detail::EventAwaiter<void> wait();
    // co_await waitUntil(deadline): woken once set, or timedOut when the
    // queue's clock reaches `deadline` first.
    detail::EventAwaiter<WaitResult> waitUntil(Duration deadline);

private:
    template <class Result>
    friend class detail::EventAwaiter;
    MainQueue& queue_;
    bool set_ = false;
    std::vector<std::shared_ptr<detail::Resumption>> waiters_;
};

namespace detail {

template <class Result>
class SignalAwaiter : WaitBase {
public:
    SignalAwaiter(Signal& signal, std::optional<Duration> deadline) : signal_(signal), deadline_(deadline) {}
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        noteCancellation(handle);
        if (cancellation_->isCancelled() || signal_.pending_ || signal_.finished_) return false;
        if (deadline_ && *deadline_ <= signal_.queue_.now()) return false;
        registerWait(handle, signal_.queue_);
        signal_.waiter_ = resumption_;
        if (deadline_) resumeAt(signal_.queue_, *deadline_);
        return true;
    }
    Result await_resume() {
        if (resumption_ && signal_.waiter_ == resumption_) signal_.waiter_.reset();
        finishWait();
        const bool woken = std::exchange(signal_.pending_, false);
        if constexpr (std::is_same_v<Result, bool>) {
            return woken;
        } else {
            if (woken) return WaitResult::woken;
            return signal_.finished_ ? WaitResult::finished : WaitResult::timedOut;
        }
    }

private:
    Signal& signal_;
    std::optional<Duration> deadline_;
};

template <class Result>
class EventAwaiter : WaitBase {
public:
    EventAwaiter(Event& event, std::optional<Duration> deadline) : event_(event), deadline_(deadline) {}
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        noteCancellation(handle);
        if (cancellation_->isCancelled() || event_.set_) return false;
        if (deadline_ && *deadline_ <= event_.queue_.now()) return false;
        registerWait(handle, event_.queue_);
        event_.waiters_.push_back(resumption_);
        if (deadline_) resumeAt(event_.queue_, *deadline_);
        return true;
    }
    Result await_resume() {
        std::erase(event_.waiters_, resumption_);
        finishWait();
        if constexpr (!std::is_void_v<Result>) return event_.set_ ? WaitResult::woken : WaitResult::timedOut;
    }

private:
    Event& event_;
    std::optional<Duration> deadline_;
};

}  // namespace detail

inline detail::SignalAwaiter<bool> Signal::wait() { return {*this, std::nullopt}; }
inline detail::SignalAwaiter<WaitResult> Signal::waitUntil(Duration deadline) { return {*this, deadline}; }
inline detail::EventAwaiter<void> Event::wait() { return {*this, std::nullopt}; }
inline detail::EventAwaiter<WaitResult> Event::waitUntil(Duration deadline) { return {*this, deadline}; }

// What a task ended with: its value, or the exception it threw.
template <class T>
class Outcome {
public:
    bool succeeded() const { return !error_; }
    // The task was cancelled (or its work dropped by an owner that went away).
    bool wasCancelled() const;
    const std::exception_ptr& error() const { return error_; }
    // The error's sentence, empty after success.
    std::string message() const;
    // The value; rethrows the error when there is one.
    T& value() {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

private:
    template <class U>
    friend Task<Outcome<U>> attempt(Task<U> task);
    std::optional<T> value_;
    std::exception_ptr error_;
};

template <>
class Outcome<void> {
public:
    bool succeeded() const { return !error_; }
    bool wasCancelled() const;
    const std::exception_ptr& error() const { return error_; }
    std::string message() const;
    void value() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    template <class U>
    friend Task<Outcome<U>> attempt(Task<U> task);
    std::exception_ptr error_;
};

namespace detail {
bool isCancellation(const std::exception_ptr& error);
std::string messageOf(const std::exception_ptr& error);
}  // namespace detail

template <class T>
bool Outcome<T>::wasCancelled() const {
    return detail::isCancellation(error_);
}
template <class T>
std::string Outcome<T>::message() const {
    return detail::messageOf(error_);
}
inline bool Outcome<void>::wasCancelled() const { return detail::isCancellation(error_); }
inline std::string Outcome<void>::message() const { return detail::messageOf(error_); }

// Awaits `task` and hands back how it ended instead of throwing, so a
// sequence of waits can react to a failure without a catch-and-store block:
//
//     auto started = co_await attempt(engine.start(...));
//     if (!started.succeeded()) { fail(started.message()); co_return; }
template <class T>
Task<Outcome<T>> attempt(Task<T> task) {
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome.value_.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error_ = std::current_exception();
    }
    co_return outcome;
}

// Runs the tasks concurrently (within the awaiting task's cancellation) and
// returns when all have returned. The first error, if any, is rethrown then.
Task<void> whenAll(MainQueue& queue, std::vector<Task<void>> tasks);

}  // namespace ondine
