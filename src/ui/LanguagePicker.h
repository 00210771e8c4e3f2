#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/CaptionLanguage.h"

namespace ondine {

// Which language field a picker belongs to.
enum class LanguageDirection { source, target };

std::string_view rawValue(LanguageDirection direction);  // "From", "To"

// The rules of the language pickers, without any toolkit: which languages a
// picker offers, in which order, what the search keeps, the "Auto-detect"
// row, which row is checked and what choosing a row does. The view model
// fills in the controller's state and the search text and shows rows() as
// it comes; nothing here is cached, so it is always as fresh as its fields.
struct LanguagePicker {
    static constexpr std::string_view kAutoDetect = "Auto-detect";
    static constexpr std::string_view kNoMatches = "No matching languages";
    static constexpr std::string_view kSearchPlaceholder = "Search languages";

    // --- The picker and the controller's state -----------------------------
    LanguageDirection direction = LanguageDirection::source;
    // The "From" picker opened by the swap button to choose the language to
    // swap from (only meaningful for the source direction).
    bool swapMode = false;
    std::string query;  // the search text as typed
    std::vector<CaptionLanguage> availableSources;
    std::vector<CaptionLanguage> availableTargets;
    // The controller's canSwap(from:); asked only in swap mode.
    std::function<bool(CaptionLanguage)> canSwap;
    bool supportsAutoDetect = false;
    bool autoDetectActive = false;
    CaptionLanguage spoken = CaptionLanguage::spanish;
    CaptionLanguage target = CaptionLanguage::english;

    // One row of the list: a language, or "Auto-detect" (no language).
    struct Row {
        std::optional<CaptionLanguage> language;
        std::string title;
        bool selected = false;  // checked: the current choice

        friend bool operator==(const Row&, const Row&) = default;
    };

    // The languages offered before any search: in swap mode the spoken
    // languages that can be swapped from; otherwise the spoken languages for
    // "From" and the subtitle languages for "To".
    std::vector<CaptionLanguage> candidates() const;
    // The rows to show: "Auto-detect" first when it applies and matches the
    // search, then the matching candidates in order(). Empty means the list
    // shows kNoMatches.
    std::vector<Row> rows() const;
    // What choosing a row does.
    struct Choice {
        enum class Kind {
            swapFrom,       // swapLanguages(from: language)
            chooseSpoken,   // chooseSpoken(language); no language means automatic detection
            chooseTarget,   // chooseTarget(language)
        };
        Kind kind = Kind::chooseSpoken;
        std::optional<CaptionLanguage> language;

        friend bool operator==(const Choice&, const Choice&) = default;
    };
    Choice choose(const Row& row) const;

    // The featured languages that are among `languages`, in featured order,
    // then the rest by title as people sort words (not by code point), so
    // "Ñ…" and "Å…" titles sit where a reader expects them.
    static std::vector<CaptionLanguage> ordered(const std::vector<CaptionLanguage>& languages);
    // Whether a language survives the search: an empty (or blank) query keeps
    // every language; otherwise the title must contain the trimmed query
    // ignoring case, or the code must equal it ignoring case ("de" finds
    // German although its title does not contain it).
    static bool matches(CaptionLanguage language, std::string_view query);

    // What a language field shows: the chosen language's title, or
    // "Auto-detect" for "From" while automatic detection is on.
    static std::string fieldValue(LanguageDirection direction, CaptionLanguage chosen, bool autoDetectActive);
};

}  // namespace ondine
