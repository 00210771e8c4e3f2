#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/Task.h"

namespace ondine::testing {

// How a task started by startTask ended.
struct TaskOutcome {
    bool finished = false;
    std::exception_ptr error;

    // The error's sentence, or empty when it ended without one.
    std::string message() const {
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    template <class E>
    bool failedWith() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// Starts `task` at once; its outcome fills in when it ends, whether it
// returns or throws.
inline std::shared_ptr<TaskOutcome> startTask(Task<void> task) {
    auto outcome = std::make_shared<TaskOutcome>();
    spawn([](Task<void> work, std::shared_ptr<TaskOutcome> out) -> Task<void> {
        try {
            co_await std::move(work);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->finished = true;
    }(std::move(task), outcome));
    return outcome;
}

// Runs what falls due on the manual queue, in real time, until `done` holds
// or `limit` has passed (work from other threads arrives meanwhile).
template <class Done>
bool pumpUntil(ManualQueue& queue, Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        queue.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace ondine::testing
