#include "NamedValues.h"

#include "UsageError.h"
#include "platform/Text.h"

namespace ondine::cli {

CaptionLanguage captionLanguageNamed(const std::string& name) {
    if (auto language = CaptionLanguage::fromRawValue(name)) return *language;
    for (const CaptionLanguage language : CaptionLanguage::allCases())
        if (text::equalsIgnoringCase(language.title(), name)) return language;
    if (auto language = CaptionLanguage::languageForSpokenLabel(name)) return *language;
    throw UsageError("unknown language \"" + name + "\"; use a caption language code such as en or es.");
}

CaptionPerformanceMode performanceModeNamed(const std::optional<std::string>& name) {
    if (!name) return CaptionPerformanceMode::balanced;
    for (const auto mode : CaptionPerformanceMode::allCases) {
        if (text::equalsIgnoringCase(CaptionPerformanceMode(mode).rawValue(), *name)) return mode;
    }
    throw UsageError("unknown mode \"" + *name + "\"; choose fast, balanced or accurate.");
}

}  // namespace ondine::cli
