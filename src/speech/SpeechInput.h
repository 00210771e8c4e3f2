#pragma once

#include <memory>
#include <mutex>

#include "platform/AudioBuffer.h"
#include "speech/SpeechRecognizer.h"

namespace ondine {

// The switch between the audio thread and the engine's requests. Appends and
// switches take the same lock, so each buffer goes to exactly one request:
// the one that was the destination when it arrived.
class SpeechInput {
public:
    // Any thread. Hands the buffer to the destination; dropped while there is none.
    void append(const AudioBuffer& buffer);
    // Main queue. From now on buffers go to `request` (none: nowhere).
    void setDestination(std::shared_ptr<SpeechAudioRequest> request);

private:
    std::mutex lock_;
    std::shared_ptr<SpeechAudioRequest> destination_;
};

}  // namespace ondine
