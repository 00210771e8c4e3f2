#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/AudioBuffer.h"
#include "speech/QuietMeter.h"
#include "speech/SpeechRecognizer.h"

namespace ondine {

// The switch between the audio thread and the engine's requests. Appends and
// switches take the same lock, so each buffer goes to exactly one request:
// the one that was the destination when it arrived.
//
// A switch can also wait for a pause in the audio: then the audio thread
// makes it itself, right after the buffer that completed the pause, so the
// new request starts between words rather than in one.
class SpeechInput {
public:
    // Any thread. Hands the buffer to the destination; dropped while there is none.
    void append(const AudioBuffer& buffer);
    // Main queue. From now on buffers go to `request` (none: nowhere); a
    // switch waiting for a pause is called off.
    void setDestination(std::shared_ptr<SpeechAudioRequest> request);
    // Main queue. Once the audio is in a pause (at once when it already is,
    // with the next buffer), buffers go to `next` and `switched` is called on
    // the appending thread, outside the lock. Replaces a switch already waiting.
    void switchAtPause(std::shared_ptr<SpeechAudioRequest> next, std::function<void()> switched);

private:
    std::mutex lock_;
    std::shared_ptr<SpeechAudioRequest> destination_;
    QuietMeter quiet_;
    std::shared_ptr<SpeechAudioRequest> nextAtPause_;
    std::function<void()> switched_;
};

}  // namespace ondine
