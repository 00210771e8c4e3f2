#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/AudioBuffer.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "vocabulary/AudioSource.h"

namespace ondine {

namespace detail {
struct CaptureState;
}

// The one place where Ondine starts and stops listening: all system audio,
// one running application's audio, or the default microphone.
//
// Buffers reach `onBuffer` on an audio thread, in the source's own format.
// A failure while running reaches `onFailure` once, on the main queue, and
// the capture then stops itself; buffers that arrive after it are dropped.
// Start failures are thrown (CaptureError, TapError, the audio server's
// PulseError; TaskCancelled when a stop overtook the start).
//
// Main queue only.
class AudioCapture {
public:
    using OnBuffer = std::function<void(AudioBuffer)>;
    using OnFailure = std::function<void(const std::string&)>;

    static constexpr std::string_view alreadyActive = "Audio capture is already active.";
    static constexpr std::string_view applicationNotRunning =
        "Open the app you want to caption and select it under Application audio.";
    static std::string applicationClosed(std::string_view name) {
        return std::string(name) + " closed. Reopen it or choose another audio source.";
    }

    explicit AudioCapture(MainQueue& queue);
    // Stops a running capture, waiting for it.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // `applicationID` names the application for AudioSource::application.
    Task<void> start(AudioSource source, std::optional<std::string> applicationID, OnBuffer onBuffer,
                     OnFailure onFailure);
    // Never fails; returns at once when nothing runs, and a stop during a
    // stop returns after that same shutdown.
    Task<void> stop();

    bool isActive() const;

private:
    std::shared_ptr<detail::CaptureState> state_;
};

}  // namespace ondine
