#include "platform/LanguageIdentifier.h"

// CLD2's public header uses FILE without including its declaration.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "platform/Text.h"

namespace ondine {

namespace {

// CLD2 speaks Google's older codes; the rest of Ondine speaks the caption
// languages' codes. Nothing is returned for CLD2's "unknown" and for its
// script-only pseudo-languages ("xx-Latn"), which name no language.
std::optional<std::string> captionCode(CLD2::Language language) {
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const std::string_view code = CLD2::LanguageCode(language);
    if (code.empty() || code == "un" || code == "xxx" || code.starts_with("xx-")) return std::nullopt;
    if (code == "iw") return "he";
    if (code == "jw") return "jv";
    // CLD2 tells the two Chinese scripts apart; plain "zh" is its Simplified one.
    if (code == "zh") return "zh-Hans";
    // Montenegrin is scored separately but is written and captioned as Serbian.
    if (code == "sr-ME") return "sr";
    return std::string(code);
}

}  // namespace

std::vector<LanguageHypothesis> identifyLanguages(std::string_view text, std::size_t maxCount) {
    std::vector<LanguageHypothesis> hypotheses;
    if (maxCount == 0 || text.empty()) return hypotheses;
    // CLD2 gives up on the whole text at the first malformed byte; read such
    // bytes as U+FFFD like every other text helper, which CLD2 then skips.
    std::string clean = text::encodeUtf8(text::decodeUtf8(text));
    if (clean.size() > static_cast<std::size_t>(INT_MAX)) clean.resize(static_cast<std::size_t>(INT_MAX));

    CLD2::CLDHints hints{nullptr, "", CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language languages[3];
    int percents[3];
    double scores[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(clean.data(), static_cast<int>(clean.size()), true, &hints, 0, languages,
                                            percents, scores, nullptr, &textBytes, &reliable, &validPrefix);
    if (!reliable) return hypotheses;

    for (int i = 0; i < 3; ++i) {
        const auto code = captionCode(languages[i]);
        if (!code || percents[i] <= 0) continue;
        const double probability = std::clamp(percents[i] / 100.0, 0.0, 1.0);
        // Two CLD2 languages can map onto one code ("sr" and "sr-ME").
        auto same = std::find_if(hypotheses.begin(), hypotheses.end(),
                                 [&](const LanguageHypothesis& h) { return h.languageCode == *code; });
        if (same != hypotheses.end()) {
            same->probability = std::min(1.0, same->probability + probability);
        } else {
            hypotheses.push_back({*code, probability});
        }
    }
    std::stable_sort(hypotheses.begin(), hypotheses.end(),
                     [](const LanguageHypothesis& a, const LanguageHypothesis& b) { return a.probability > b.probability; });
    if (hypotheses.size() > maxCount) hypotheses.resize(maxCount);
    return hypotheses;
}

}  // namespace ondine
