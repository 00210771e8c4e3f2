#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace ondine {

// Why the system speech back end could not start or had to stop, as one
// sentence for the user.
class SpeechIssue : public std::runtime_error {
public:
    explicit SpeechIssue(const std::string& sentence) : std::runtime_error(sentence) {}

    std::optional<std::string> errorDescription() const { return std::string(what()); }

    // `name` is the English name of the requested locale ("English (United States)").
    static SpeechIssue unavailable(const std::string& name) {
        return SpeechIssue("On-device speech recognition is unavailable for " + name +
                           ". Install its speech model, or choose another spoken language.");
    }
    static SpeechIssue temporarilyUnavailable() {
        return SpeechIssue("Speech recognition is temporarily unavailable. Try starting captions again.");
    }

    // Sentences of failures while running, delivered through the failure callback.
    static constexpr const char* kDisconnected = "The speech recognizer disconnected. Start captions again.";
    static constexpr const char* kModelMissing =
        "Install the speech model for the selected spoken language, then start captions again.";
};

}  // namespace ondine
