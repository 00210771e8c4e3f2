#include "speech/SpeechInput.h"

#include <utility>

namespace ondine {

void SpeechInput::append(const AudioBuffer& buffer) {
    std::lock_guard guard(lock_);
    if (destination_) destination_->append(buffer);
}

void SpeechInput::setDestination(std::shared_ptr<SpeechAudioRequest> request) {
    std::shared_ptr<SpeechAudioRequest> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(destination_, std::move(request));
    }
    // The old request may be released here, outside the lock the audio thread waits on.
}

}  // namespace ondine
