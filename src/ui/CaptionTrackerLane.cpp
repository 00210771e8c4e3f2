/*
 * Chooses which caption text the reading marker follows by checking three cases in order, each
 * needing its chosen text to be non-empty.
 */
#include "ui/CaptionTrackerLane.h"

namespace ondine {

std::optional<CaptionTrackerLane> CaptionTrackerLane::forCaption(std::string_view sourceText,
                                                                 std::string_view translationText,
                                                                 bool sourceIsEnglish, bool targetIsEnglish) {
    // English spoken into another language follows the source even when a translation exists.
    if (sourceIsEnglish && !targetIsEnglish && !sourceText.empty()) return CaptionTrackerLane::source;
    if (!translationText.empty()) return CaptionTrackerLane::translation;
    if (!sourceText.empty()) return CaptionTrackerLane::source;
    return std::nullopt;
}

}  // namespace ondine
