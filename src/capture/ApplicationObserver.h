#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/CapturableApplication.h"
#include "platform/PulseClient.h"

namespace ondine {

// Tells when a captured application has gone: the audio server no longer
// has any connection or stream of a program with the application's
// identifier (quitting, crashing and being killed all close those
// connections).
// `onClosed` runs at most once, on the audio server's thread, and never
// after stop has returned.
//
// start and stop may be called from different threads; they run one at a
// time, so a stop during a start waits for it and then undoes it.
class ApplicationObserver {
public:
    ApplicationObserver(CapturableApplication application, std::function<void()> onClosed);
    ~ApplicationObserver();
    ApplicationObserver(const ApplicationObserver&) = delete;
    ApplicationObserver& operator=(const ApplicationObserver&) = delete;

    // Blocks until it watches; throws PulseError, or TaskCancelled when a
    // stop came first or overtook it (then nothing is left watching).
    void start();
    // Idempotent; afterwards the observer refuses to start again.
    void stop();

private:
    void check(PulseClient& connection);

    CapturableApplication application_;
    std::function<void()> onClosed_;
    std::mutex operation_;
    std::atomic<bool> stopped_{false};
    // Set by start and cleared by stop, under operation_.
    std::shared_ptr<PulseClient> client_;
    PulseClient::Watch watch_;
    // Read and written with the client's loop locked: the answers of the
    // server's thread act only while it is false.
    bool finished_ = false;
};

}  // namespace ondine
