/*
 * Every crossing goes through one mutex. deliver forwards buffers under the lock only while open.
 * fail flips open to false under the lock and reports outside it, so only the first fail, and none
 * after a close, reaches onFailure.
 */
#include "capture/AudioReceiver.h"

#include <utility>

namespace ondine {

void AudioReceiver::deliver(AudioBuffer buffer) {
    const std::lock_guard guard(lock_);
    if (open_ && onBuffer_) onBuffer_(std::move(buffer));
}

void AudioReceiver::fail(const std::string& message) {
    bool wasOpen = false;
    {
        const std::lock_guard guard(lock_);
        wasOpen = std::exchange(open_, false);
    }
    if (wasOpen && onFailure_) onFailure_(message);
}

void AudioReceiver::close() {
    const std::lock_guard guard(lock_);
    open_ = false;
}

bool AudioReceiver::isOpen() const {
    const std::lock_guard guard(lock_);
    return open_;
}

}  // namespace ondine
