#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ondine {

class PulseError;

// A failure of the system or application tap, as one sentence.
class TapError : public std::runtime_error {
public:
    explicit TapError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }

    // `step` failing with the audio server's `error`: a refusal gives the
    // permission sentence, anything else "<step> failed (audio server: <reason>).".
    static TapError failed(std::string_view step, const PulseError& error);

    static constexpr std::string_view alreadyActive = "System audio is already active.";
    static constexpr std::string_view permissionDenied =
        "Allow Ondine to record system audio in your system’s privacy settings, then reopen the app.";
    static constexpr std::string_view noOutput = "The audio server could not find an available audio output.";
    static constexpr std::string_view unsupportedFormat = "The system audio output has an unsupported format.";
    static constexpr std::string_view cannotAttach = "The audio server could not attach Ondine’s audio input.";
    static constexpr std::string_view outputChanged =
        "The audio output changed. Start captions again to use its new format.";
    static std::string playAudioIn(std::string_view applicationName) {
        return "Play audio in " + std::string(applicationName) + ", then start captions again.";
    }
};

}  // namespace ondine
