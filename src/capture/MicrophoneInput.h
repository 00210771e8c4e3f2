#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/AudioBuffer.h"

namespace ondine {

// The default input of the audio server, recorded in its own format and
// handed on in buffers of exactly 1024 frames, each an owned copy, on the
// audio server's thread.
//
// While it runs it watches its input: when the default input changes, or the
// device changes its format, disappears or is moved away, `onFailure` hears
// the configuration sentence; losing the server gives one sentence with the
// server's reason. start and stop run one at a time; a start that a stop
// overtook ends with TaskCancelled and leaves nothing behind.
class MicrophoneInput {
public:
    using OnBuffer = std::function<void(AudioBuffer)>;
    using OnFailure = std::function<void(const std::string&)>;

    static constexpr std::uint32_t kFramesPerBuffer = 1024;
    static constexpr std::string_view permissionDenied =
        "Allow Ondine to use the microphone in your system’s privacy settings, then try again.";
    static constexpr std::string_view noInput = "Select an available input in your sound settings.";
    static constexpr std::string_view configurationChanged =
        "The microphone configuration changed. Start captions again to use the current input.";

    MicrophoneInput();
    ~MicrophoneInput();
    MicrophoneInput(const MicrophoneInput&) = delete;
    MicrophoneInput& operator=(const MicrophoneInput&) = delete;

    // Blocks until the input records. Throws CaptureError with the sentences
    // above, or the server's own PulseError when it cannot be reached.
    void start(OnBuffer onBuffer, OnFailure onFailure);
    // Idempotent; afterwards the input refuses to start again.
    void stop();

private:
    struct Engine;
    std::mutex operation_;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<Engine> engine_;
};

}  // namespace ondine
