#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondine {

// A failure of a translation service. Besides its description it may carry
// a failure reason and a recovery suggestion; the translator shows the most
// specific of the three (CaptionTranslator::message).
class TranslationError : public std::runtime_error {
public:
    explicit TranslationError(const std::string& description, std::optional<std::string> failureReason = std::nullopt,
                              std::optional<std::string> recoverySuggestion = std::nullopt)
        : std::runtime_error(description),
          failureReason_(std::move(failureReason)),
          recoverySuggestion_(std::move(recoverySuggestion)) {}

    std::string description() const { return what(); }
    const std::optional<std::string>& failureReason() const { return failureReason_; }
    const std::optional<std::string>& recoverySuggestion() const { return recoverySuggestion_; }

private:
    std::optional<std::string> failureReason_;
    std::optional<std::string> recoverySuggestion_;
};

}  // namespace ondine
