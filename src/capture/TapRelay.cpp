/*
 * Runs a delivery thread that drains a 12-slot ring filled by the audio side and runs posted jobs,
 * with a counter of wakeups used to sleep and wake it.
 */
#include "capture/TapRelay.h"

#include <pthread.h>

#include <condition_variable>
#include <new>

namespace ondine {

TapRelay::TapRelay(const AudioFormat& format, OnBuffer onBuffer, OnFailure onFailure)
    : format_(format), onBuffer_(std::move(onBuffer)), onFailure_(std::move(onFailure)) {
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "ondine-tap");
        run();
    });
}

TapRelay::~TapRelay() {
    {
        const std::lock_guard guard(jobsLock_);
        // Set under jobsLock_ because run reads it there when deciding whether to return.
        finishing_ = true;
    }
    wake();
    thread_.join();
}

bool TapRelay::receive(const void* samples, std::uint32_t frames) {
    // try_acquire never waits: with all 12 slots in use the buffer is dropped and false is
    // returned.
    if (frames == 0 || !slots_.try_acquire()) return false;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    try {
        ring_[head % kSlots].emplace(format_, samples, frames);
    } catch (const std::bad_alloc&) {
        // The slot is given back because nothing was written to it, and head_ does not move.
        slots_.release();
        return false;
    }
    // The release store pairs with the acquire load in deliverQueued, so the delivery thread sees
    // the whole entry.
    head_.store(head + 1, std::memory_order_release);
    wake();
    return true;
}

void TapRelay::wake() {
    // The counter changes before the notify, so a wait on the value read earlier by run returns at
    // once instead of sleeping through this wakeup.
    wakeups_.fetch_add(1, std::memory_order_release);
    wakeups_.notify_one();
}

void TapRelay::post(std::function<void()> work) {
    {
        const std::lock_guard guard(jobsLock_);
        jobs_.push_back(std::move(work));
    }
    wake();
}

void TapRelay::sync(const std::function<void()>& work) {
    // On the delivery thread the work runs at once, because waiting for a posted job there would
    // never end.
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    std::mutex lock;
    std::condition_variable ran;
    bool done = false;
    post([&] {
        work();
        const std::lock_guard guard(lock);
        done = true;
        ran.notify_one();
    });
    std::unique_lock waiting(lock);
    ran.wait(waiting, [&] { return done; });
}

void TapRelay::report(const std::string& message) {
    // Only the first report after activation reaches the consumer.
    if (!active_) return;
    active_ = false;
    if (onFailure_) onFailure_(message);
}

void TapRelay::deactivate() {
    sync([this] { active_ = false; });
}

void TapRelay::deliverQueued() {
    while (tail_ != head_.load(std::memory_order_acquire)) {
        auto& entry = ring_[tail_ % kSlots];
        AudioBuffer buffer = std::move(*entry);
        entry.reset();
        ++tail_;
        if (active_ && onBuffer_) onBuffer_(std::move(buffer));
        // The slot is given back only after the consumer returns, so a slow consumer makes receive
        // drop buffers rather than wait.
        slots_.release();
    }
}

void TapRelay::run() {
    while (true) {
        // Read before checking for work, so any wake after this point leaves the value changed and
        // the wait below returns.
        const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
        deliverQueued();
        std::function<void()> job;
        {
            const std::lock_guard guard(jobsLock_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (finishing_) {
                // Returns only once no job is left, so everything posted before destruction still
                // runs.
                return;
            }
        }
        if (job) {
            job();
            continue;
        }
        wakeups_.wait(seen, std::memory_order_acquire);
    }
}

}  // namespace ondine
