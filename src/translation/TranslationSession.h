#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/LocaleServices.h"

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
    // The packages a user installs to get this pair (one, or two for a pair
    // translated through a pivot language), for the hint shown while
    // translation waits for them.
    virtual std::vector<std::string> packageNames() const = 0;
    // The language captions pass through on their way to the target, for a
    // pair with no direct translation.
    virtual std::optional<LocaleLanguage> pivot() const { return std::nullopt; }
};

}  // namespace ondine
