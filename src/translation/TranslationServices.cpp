/*
 * Builds the application's translation service over the system's Apertium and works out which
 * caption languages can be translation targets. suggestedTargets answers at once from the
 * installed Apertium modes, reaching targets directly or through a pivot. supportedTargets asks a
 * TranslationPlatform, awaiting one status query per candidate target, and its MainQueue form
 * passes the system Apertium service as that platform.
 */
#include "translation/TranslationServices.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "translation/ApertiumCatalog.h"
#include "translation/CaptionTranslationRouter.h"

namespace ondine {

namespace {

LocaleLanguage localeOf(CaptionLanguage language) { return LocaleLanguage::fromIdentifier(language.rawValue()); }

}  // namespace

std::unique_ptr<TextTranslationService> TranslationServices::available(MainQueue& queue) {
    auto apertium = ApertiumService::system(queue);
    // Without Apertium there is no service, and the caller runs without translation.
    if (!apertium) return nullptr;
    return std::make_unique<CaptionTranslationRouter>(queue, std::move(apertium));
}

std::set<CaptionLanguage> TranslationServices::suggestedTargets(std::optional<CaptionLanguage> source) {
    // Without Apertium the answer is empty, and no service is built.
    if (!ApertiumService::isInstalled()) return {};
    LoopQueue unused;  // the service needs a queue only for its sessions
    return suggestedTargets(ApertiumService(unused, ApertiumService::Settings{}), source);
}

std::set<CaptionLanguage> TranslationServices::suggestedTargets(const ApertiumService& service,
                                                                std::optional<CaptionLanguage> source) {
    std::set<CaptionLanguage> targets;
    // Read once; every caption language is then tested against the same modes.
    const auto modes = service.installedModes();
    for (CaptionLanguage language : CaptionLanguage::allCases()) {
        // A language is never its own target.
        if (source && language == *source) continue;
        const auto target = localeOf(language);
        // A source reaches its targets directly or through a pivot language;
        // with no source, every target of some mode counts, and those include
        // every pivoted target.
        const bool reached = source ? ApertiumService::routeAmong(modes, localeOf(*source), target).has_value()
                                    : std::any_of(modes.begin(), modes.end(), [&](const ApertiumMode& mode) {
                                          return apertium::denotes(mode.targetCode, target);
                                      });
        if (reached) targets.insert(language);
    }
    return targets;
}

Task<std::optional<std::set<CaptionLanguage>>> TranslationServices::supportedTargets(
    MainQueue& queue, std::optional<CaptionLanguage> source) {
    auto apertium = ApertiumService::system(queue);
    // No Apertium gives the empty set, not none; none is kept for a platform that reports no
    // languages.
    if (!apertium) co_return std::set<CaptionLanguage>{};
    co_return co_await supportedTargets(std::move(apertium), source);
}

Task<std::optional<std::set<CaptionLanguage>>> TranslationServices::supportedTargets(
    std::shared_ptr<TranslationPlatform> platform, std::optional<CaptionLanguage> source) {
    const std::vector<LocaleLanguage> supported = co_await platform->supportedLanguages();
    // None tells the caller the platform offers no languages at all.
    if (supported.empty()) co_return std::nullopt;

    // Every caption language with the first supported language it matches.
    std::vector<std::pair<CaptionLanguage, LocaleLanguage>> paired;
    for (CaptionLanguage language : CaptionLanguage::allCases()) {
        for (const auto& candidate : supported) {
            // The first supported language that matches wins; a caption language that matches none
            // gets no entry and can never be a target.
            if (language.matches(candidate)) {
                paired.emplace_back(language, candidate);
                break;
            }
        }
    }
    std::set<CaptionLanguage> targets;
    // Without a source, every paired language counts, with no status queries.
    if (!source) {
        for (const auto& [language, platformLanguage] : paired) targets.insert(language);
        co_return targets;
    }
    // Points into `supported`, which lives until the coroutine ends.
    const LocaleLanguage* from = nullptr;
    for (const auto& candidate : supported) {
        if (source->matches(candidate)) {
            from = &candidate;
            break;
        }
    }
    // A source the platform does not support reaches no targets.
    if (!from) co_return targets;
    for (const auto& [language, platformLanguage] : paired) {
        if (language == *source) continue;
        // Checked before each status query; a cancel gives the empty set rather than a partial
        // answer.
        if (co_await taskIsCancelled()) co_return std::set<CaptionLanguage>{};
        TranslationAvailability availability{};
        try {
            availability = co_await platform->status(*from, platformLanguage);
        } catch (const TaskCancelled&) {
            co_return std::set<CaptionLanguage>{};
        }
        // Only unsupported pairs are left out, so a pair whose package is not yet installed still
        // counts.
        if (availability == TranslationAvailability::installed || availability == TranslationAvailability::supported) {
            targets.insert(language);
        }
    }
    co_return targets;
}

}  // namespace ondine
