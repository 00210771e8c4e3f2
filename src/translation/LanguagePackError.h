#pragma once

#include <string>

#include "translation/TranslationError.h"

namespace ondine {

// The translator's own error while it waits for a pair to become installed;
// its description is its message.
class LanguagePackError : public TranslationError {
public:
    explicit LanguagePackError(const std::string& message) : TranslationError(message) {}
    std::string message() const { return what(); }
};

}  // namespace ondine
