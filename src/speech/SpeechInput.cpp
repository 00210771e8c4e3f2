#include "speech/SpeechInput.h"

#include <utility>

namespace ondine {

void SpeechInput::append(const AudioBuffer& buffer) {
    std::shared_ptr<SpeechAudioRequest> previous;
    std::function<void()> switched;
    {
        std::lock_guard guard(lock_);
        if (destination_) destination_->append(buffer);
        // Measured whether or not a request listens, so a pause that began
        // before a switch was asked for still counts.
        quiet_.feed(buffer);
        if (nextAtPause_ && quiet_.inPause()) {
            previous = std::exchange(destination_, std::exchange(nextAtPause_, nullptr));
            switched = std::exchange(switched_, nullptr);
        }
    }
    // The old request may be released here, outside the lock.
    if (switched) switched();
}

void SpeechInput::setDestination(std::shared_ptr<SpeechAudioRequest> request) {
    std::shared_ptr<SpeechAudioRequest> previous;
    std::shared_ptr<SpeechAudioRequest> unused;
    std::function<void()> callOff;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(destination_, std::move(request));
        unused = std::exchange(nextAtPause_, nullptr);
        callOff = std::exchange(switched_, nullptr);
    }
    // The old request may be released here, outside the lock the audio thread waits on.
}

void SpeechInput::switchAtPause(std::shared_ptr<SpeechAudioRequest> next, std::function<void()> switched) {
    std::shared_ptr<SpeechAudioRequest> replaced;
    std::function<void()> replacedCallback;
    {
        std::lock_guard guard(lock_);
        replaced = std::exchange(nextAtPause_, std::move(next));
        replacedCallback = std::exchange(switched_, std::move(switched));
    }
}

}  // namespace ondine
