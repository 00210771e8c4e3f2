#pragma once

#include <functional>
#include <memory>

#include "capture/CapturableApplication.h"
#include "platform/PulseClient.h"

namespace ondine {

// Tells when a captured application has gone: the audio server no longer
// has any connection or stream of a program with the application's
// identifier (quitting, crashing and being killed all close those
// connections).
// `onClosed` runs at most once, on the audio server's thread.
class ApplicationObserver {
public:
    ApplicationObserver(CapturableApplication application, std::function<void()> onClosed);
    ~ApplicationObserver();
    ApplicationObserver(const ApplicationObserver&) = delete;
    ApplicationObserver& operator=(const ApplicationObserver&) = delete;

    // Blocks until it watches; throws PulseError.
    void start();
    void stop();

private:
    void check();

    CapturableApplication application_;
    std::function<void()> onClosed_;
    std::shared_ptr<PulseClient> client_;
    PulseClient::Watch watch_;
    bool closed_ = false;  // loop thread only
};

}  // namespace ondine
