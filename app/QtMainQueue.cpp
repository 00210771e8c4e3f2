#include "QtMainQueue.h"

#include <QMetaObject>

#include <chrono>

namespace ondine {

namespace {
QtMainQueue* currentQueue = nullptr;
}

QtMainQueue::QtMainQueue() {
    Q_ASSERT(!currentQueue);
    currentQueue = this;
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QtMainQueue::runDue);
}

QtMainQueue::~QtMainQueue() { currentQueue = nullptr; }

QtMainQueue& QtMainQueue::current() {
    Q_ASSERT(currentQueue);
    return *currentQueue;
}

DelayedWork QtMainQueue::postAfter(Duration delay, std::function<void()> work) {
    DelayedWork handle;
    {
        std::lock_guard lock(mutex_);
        handle = schedule_.add(monotonicNow() + std::max(delay, Duration::zero()), std::move(work));
    }
    // The timer belongs to the GUI thread: other threads ask it to re-arm
    // through the event loop.
    if (isCurrentThread()) {
        arm();
    } else {
        QMetaObject::invokeMethod(this, &QtMainQueue::arm, Qt::QueuedConnection);
    }
    return handle;
}

Duration QtMainQueue::now() const { return monotonicNow(); }

void QtMainQueue::runDue() {
    // Only what was due when the timer fired: work that keeps posting more
    // work for now must not starve the event loop of input and painting.
    const Duration limit = monotonicNow();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (!schedule_.takeDue(limit, work)) break;
        }
        work();
    }
    arm();
}

void QtMainQueue::arm() {
    Duration due{};
    {
        std::lock_guard lock(mutex_);
        if (!schedule_.nextDue(due)) {
            timer_.stop();
            return;
        }
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(due - monotonicNow(), Duration::zero()));
    timer_.start(wait);
}

}  // namespace ondine
