#pragma once

#include <memory>
#include <vector>

#include "platform/LocaleServices.h"
#include "platform/Task.h"
#include "translation/TranslationAvailability.h"
#include "translation/TranslationSession.h"

namespace ondine {

// The computer's on-device translation service: sessions per language pair
// and what it can translate.
class TranslationPlatform {
public:
    virtual ~TranslationPlatform() = default;

    virtual std::shared_ptr<TranslationSession> session(const LocaleLanguage& source, const LocaleLanguage& target) = 0;
    // Every language some installed pair translates from or into.
    virtual Task<std::vector<LocaleLanguage>> supportedLanguages() = 0;
    virtual Task<TranslationAvailability> status(const LocaleLanguage& source, const LocaleLanguage& target) = 0;
};

}  // namespace ondine
