#pragma once

// Coroutines over the main queue. A long sequence of waits with a check after
// each (a translation worker, a run's start, a download) reads top to bottom
// as a Task instead of a chain of callbacks:
//
//     Task<void> Worker::run() {
//         co_await sleepFor(queue_, 1s);                          // the queue's clock: virtual in tests
//         auto text = co_await onWorker(queue_, [] { return slowWork(); });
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
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"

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
class SignalAwaiter;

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
    template <class Promise>
    void registerWait(std::coroutine_handle<Promise> handle, MainQueue& queue) {
        cancellation_ = handle.promise().cancellation;
        resumption_ = std::make_shared<Resumption>(handle);
        waker_ = cancellation_->addWaker([&queue, resumption = resumption_] {
            queue.post([resumption] { resumption->resume(); });
        });
    }
    // First thing in await_resume: throws TaskCancelled for a cancelled task.
    void finishWait() {
        if (!cancellation_) return;
        cancellation_->removeWaker(waker_);
        if (cancellation_->isCancelled()) throw TaskCancelled();
    }

    std::shared_ptr<Cancellation> cancellation_;
    std::shared_ptr<Resumption> resumption_;
    std::uint64_t waker_ = 0;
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
        timer_ = queue_.postAfter(delay_, [resumption = resumption_] { resumption->resume(); });
    }
    void await_resume() {
        timer_.cancel();
        finishWait();
    }

private:
    MainQueue& queue_;
    Duration delay_;
    DelayedWork timer_;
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
        executor_([&queue = queue_, work = std::move(work_), outcome = outcome_, resumption = resumption_]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    outcome->value = true;
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            queue.post([resumption] { resumption->resume(); });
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
// std::function<void()> elsewhere, such as a serial worker of the caller's)
// and resumes on `queue` with its result or its exception. If the task is
// cancelled meanwhile it resumes at once; the work still runs to its end and
// its result is dropped. The queue must outlive the work.
template <class Executor, class Work>
detail::WorkerAwaiter<std::decay_t<Executor>, Work> onWorker(MainQueue& queue, Executor&& executor, Work work) {
    return {queue, std::forward<Executor>(executor), std::move(work)};
}

// The same on a thread of its own.
template <class Work>
auto onWorker(MainQueue& queue, Work work) {
    return onWorker(queue, [](std::function<void()> job) { std::thread(std::move(job)).detach(); }, std::move(work));
}

// A wake-up stream between main-queue code and one waiting task. It holds at
// most one pending signal, so any number of send() calls before the waiter
// runs again cause exactly one more pass. finish() ends the stream.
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
    detail::SignalAwaiter wait();

private:
    friend class detail::SignalAwaiter;
    void wakeWaiter();
    MainQueue& queue_;
    bool pending_ = false;
    bool finished_ = false;
    std::shared_ptr<detail::Resumption> waiter_;
};

namespace detail {
class SignalAwaiter : WaitBase {
public:
    explicit SignalAwaiter(Signal& signal) : signal_(signal) {}
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        cancelled_ = handle.promise().cancellation->isCancelled();
        if (cancelled_ || signal_.pending_ || signal_.finished_) return false;
        registerWait(handle, signal_.queue_);
        signal_.waiter_ = resumption_;
        return true;
    }
    bool await_resume();

private:
    Signal& signal_;
    bool cancelled_ = false;
};
}  // namespace detail

inline detail::SignalAwaiter Signal::wait() { return detail::SignalAwaiter(*this); }

// Runs the tasks concurrently (within the awaiting task's cancellation) and
// returns when all have returned. The first error, if any, is rethrown then.
Task<void> whenAll(MainQueue& queue, std::vector<Task<void>> tasks);

}  // namespace ondine
