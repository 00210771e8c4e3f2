#include "ui/BilingualLine.h"

#include <cinttypes>
#include <cstdio>

#include "vocabulary/CaptionLanguage.h"

namespace ondine {

namespace {

const std::string& englishTitle() {
    static const std::string title = CaptionLanguage(CaptionLanguage::english).title();
    return title;
}

}  // namespace

BilingualLine::BilingualLine(const CaptionLine& line, bool latest, bool showReadingCat)
    : time(timeText(line.startMilliseconds)),
      labels(line.spokenLabel + " \u2192 " + line.displayedTargetLabel()),
      translationHighlighted(latest) {
    if (line.original.empty())
        spoken = {std::string(kTranscribing), true};
    else
        spoken = {line.original, false};

    const std::string& shownTranslation = line.displayTranslation();
    if (line.translationIssue)
        translation = {std::string(kTranslationUnavailable), true};
    else if (!shownTranslation.empty())
        translation = {shownTranslation, false};
    else
        translation = {std::string(kTranslating), true};

    if (latest && showReadingCat) {
        // A failed translation is not drawn, so the marker must not follow it.
        const std::string_view followedTranslation =
            line.translationIssue ? std::string_view() : std::string_view(shownTranslation);
        tracker = CaptionTrackerLane::forCaption(line.original, followedTranslation,
                                                 line.spokenLabel == englishTitle(),
                                                 line.targetLabel == englishTitle());
    }
}

std::string BilingualLine::timeText(std::int64_t startMilliseconds) {
    // Times count from the start of the conversation; an earlier one can
    // only be a fault upstream and reads as the start rather than as "-1".
    const std::int64_t ms = startMilliseconds < 0 ? 0 : startMilliseconds;
    const std::int64_t hours = ms / 3'600'000;
    const std::int64_t minutes = ms / 60'000 - 60 * hours;
    const std::int64_t seconds = ms / 1000 - 60 * (ms / 60'000);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, hours, minutes, seconds);
    return buffer;
}

}  // namespace ondine
