#pragma once

#include <memory>
#include <optional>
#include <set>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "vocabulary/CaptionLanguage.h"
#include "translation/ApertiumService.h"
#include "translation/TextTranslationService.h"
#include "translation/TranslationPlatform.h"

namespace ondine {

// Where the application gets its translation service and the languages it
// can translate. The forms without a platform use the system's Apertium.
class TranslationServices {
public:
    TranslationServices() = delete;

    // A new router over the system's Apertium, or none when Apertium is not
    // installed (the application then runs without translation).
    static std::unique_ptr<TextTranslationService> available(MainQueue& queue);

    // A quick answer from the installed pairs: the languages the source can
    // be translated into (with no source, every language some installed pair
    // translates into).
    static std::set<CaptionLanguage> suggestedTargets(std::optional<CaptionLanguage> source);
    static std::set<CaptionLanguage> suggestedTargets(const ApertiumService& service,
                                                      std::optional<CaptionLanguage> source);

    // The languages the platform can translate the source into, installed or
    // after installing a package; none when it reports no languages at all,
    // the empty set when the look-up is cancelled midway.
    static Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(MainQueue& queue,
                                                                           std::optional<CaptionLanguage> source);
    static Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(std::shared_ptr<TranslationPlatform> platform,
                                                                           std::optional<CaptionLanguage> source);
};

}  // namespace ondine
