#pragma once

#include <QObject>
#include <QTimer>

#include <mutex>

#include "platform/MainQueue.h"

namespace ondine {

// The main queue of the desktop application, run by the Qt event loop: work
// falls due on one precise single-shot timer that is re-armed for the
// earliest pending item, so the application keeps one event loop and wakes
// only when something is due. Create it on the GUI thread.
class QtMainQueue final : public QObject, public MainQueue {
    Q_OBJECT
public:
    QtMainQueue();
    ~QtMainQueue() override;

    // The queue of this process's GUI thread, for the QML items that need one
    // (they are created by the QML engine and cannot be handed it). Exactly
    // one QtMainQueue exists while the views are alive.
    static QtMainQueue& current();

    DelayedWork postAfter(Duration delay, std::function<void()> work) override;
    Duration now() const override;

private:
    // GUI thread only.
    void runDue();
    void arm();

    mutable std::mutex mutex_;
    WorkSchedule schedule_;
    QTimer timer_;
};

}  // namespace ondine
