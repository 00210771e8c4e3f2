#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/CaptionLine.h"
#include "ui/CaptionTrackerLane.h"

namespace ondine {

// The texts of one transcript card, without any toolkit: its time, its
// labels, the spoken text and the translation or the placeholders that stand
// in for them, and the text the reading marker follows. The transcript list
// model builds one per row whenever that row's line changes.
struct BilingualLine {
    static constexpr std::string_view kTranscribing = "Transcribing…";
    static constexpr std::string_view kTranslating = "Translating…";
    static constexpr std::string_view kTranslationUnavailable = "Translation unavailable";

    // A text slot of the card: the caption's own words, or a placeholder in
    // the muted italic style.
    struct Text {
        std::string text;
        bool placeholder = false;

        friend bool operator==(const Text&, const Text&) = default;
    };

    // `latest`: this is the controller's current line (only it animates and
    // carries the marker). `showReadingCat`: the "Cat tracker" setting.
    BilingualLine(const CaptionLine& line, bool latest, bool showReadingCat);

    // "hh:mm:ss" from the start of the conversation.
    std::string time;
    // The spoken language, " → ", the subtitle language (with " · Draft"
    // while the shown translation may still change).
    std::string labels;
    Text spoken;
    Text translation;
    // Whether the translation is drawn in the highlight colour: on the latest
    // line only, older ones are muted.
    bool translationHighlighted = false;
    // The text the reading marker follows; none on older lines, with the cat
    // off, or when there is nothing to follow.
    std::optional<CaptionTrackerLane> tracker;

    // "%02d:%02d:%02d" of whole hours, minutes and seconds.
    static std::string timeText(std::int64_t startMilliseconds);
};

}  // namespace ondine
