#include "platform/SerialQueue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace ondine {

SerialQueue::SerialQueue(std::string name, FailureHandler onFailure)
    : name_(std::move(name)), onFailure_(std::move(onFailure)) {
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
        run();
    });
}

SerialQueue::~SerialQueue() {
    // Its own work released the last reference to its owner: joining would
    // wait for itself. A bug of the owner's, never a runtime condition.
    if (std::this_thread::get_id() == thread_.get_id()) {
        std::fprintf(stderr, "The %s worker was destroyed by its own work.\n", name_.c_str());
        std::abort();
    }
    {
        const std::lock_guard guard(lock_);
        finishing_ = true;
        work_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        const std::lock_guard guard(lock_);
        if (finishing_) return;
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [this] { return finishing_ || !work_.empty(); });
        if (finishing_) return;
        auto work = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        runOne(work);
        // The job's captures go before the next job starts, and not under the lock.
        work = nullptr;
        lock.lock();
    }
}

void SerialQueue::runOne(std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
        if (!onFailure_) return;
        try {
            onFailure_(std::current_exception());
        } catch (...) {
            // A handler that fails itself has nobody left to tell.
        }
    }
}

}  // namespace ondine
