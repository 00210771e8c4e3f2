#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/AudioBuffer.h"

namespace ondine {

// The one door between a capture mechanism's threads and the capture's
// owner. Buffers pass while it is open; the first failure closes it and is
// the only one passed on, so after it no buffer and no second failure get
// through.
class AudioReceiver {
public:
    using OnBuffer = std::function<void(AudioBuffer)>;
    using OnFailure = std::function<void(const std::string&)>;

    AudioReceiver(OnBuffer onBuffer, OnFailure onFailure)
        : onBuffer_(std::move(onBuffer)), onFailure_(std::move(onFailure)) {}

    // Any thread; the lock is held only while the buffer is handed on.
    void deliver(AudioBuffer buffer);
    // Any thread; `onFailure` runs outside the lock, at most once in all.
    void fail(const std::string& message);
    // Lets nothing more through, silently.
    void close();
    bool isOpen() const;

private:
    mutable std::mutex lock_;
    bool open_ = true;
    OnBuffer onBuffer_;
    OnFailure onFailure_;
};

}  // namespace ondine
