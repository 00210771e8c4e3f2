#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ondine {

// A whisper problem the user must see, as one sentence.
class WhisperIssue : public std::runtime_error {
public:
    explicit WhisperIssue(const std::string& errorDescription) : std::runtime_error(errorDescription) {}
    std::string errorDescription() const { return what(); }

    static constexpr std::string_view modelUnavailable =
        "Could not open the multilingual Whisper model. Check the model file and available memory.";
};

}  // namespace ondine
