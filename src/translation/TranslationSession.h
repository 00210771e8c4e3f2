#pragma once

#include <string>

#include "platform/Task.h"
#include "translation/TranslationAvailability.h"

namespace ondine {

// One language pair of a translation service, as a translator uses it. Every
// operation runs its waits as a Task on the main queue; failures are thrown
// as TranslationError with one sentence.
class TranslationSession {
public:
    virtual ~TranslationSession() = default;

    // Returns when the session can translate, or throws.
    virtual Task<void> prepare() = 0;
    // The translation of one caption text.
    virtual Task<std::string> translate(std::string text) = 0;
    // Whether the pair can be translated on this computer right now.
    virtual Task<TranslationAvailability> status() = 0;
    // The package a user installs to get this pair, for the hint shown while
    // translation waits for it.
    virtual std::string packageName() const = 0;
};

}  // namespace ondine
