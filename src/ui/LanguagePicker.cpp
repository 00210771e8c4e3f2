/*
 * Lists, orders and filters the languages a picker offers, and turns a picked row into a choice.
 * candidates() chooses the pool by direction and swap mode, and ordered() puts the featured
 * primary choices first and the rest in title order. rows() filters by the trimmed query, puts an
 * auto-detect row first for the source picker outside swap mode, and marks the current choice.
 * choose() maps a row to its kind of choice by the same direction and swap mode.
 */
#include "ui/LanguagePicker.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

#include "platform/Text.h"

namespace ondine {

namespace {

// Titles are English names, so they sort by the language-neutral (root)
// collation, which orders them as an English reader would, whatever the
// user's locale; with digits read as numbers, like a file manager does.
const icu::Collator* titleCollator() {
    // The lambda runs once; any ICU failure leaves a null collator, and titleBefore then compares
    // bytes.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        // Numeric collation compares digit runs as numbers, so "2" sorts before "10".
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        return made;
    }();
    return collator.get();
}

bool titleBefore(const std::string& a, const std::string& b) {
    const icu::Collator* collator = titleCollator();
    // Without ICU's collation data there is still an order, if a cruder one.
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator->compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a < b;
    // Only a strict "less" counts, so titles that collate equal keep their input order under
    // stable_sort.
    return order == UCOL_LESS;
}

bool contains(const std::vector<CaptionLanguage>& languages, CaptionLanguage language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

}  // namespace

std::string_view rawValue(LanguageDirection direction) {
    return direction == LanguageDirection::source ? "From" : "To";
}

std::vector<CaptionLanguage> LanguagePicker::candidates() const {
    // The target list ignores swap mode.
    if (direction == LanguageDirection::target) return availableTargets;
    if (!swapMode) return availableSources;
    std::vector<CaptionLanguage> swappable;
    // In swap mode without a canSwap predicate, nothing is offered.
    if (!canSwap) return swappable;
    std::copy_if(availableSources.begin(), availableSources.end(), std::back_inserter(swappable),
                 [this](CaptionLanguage language) { return canSwap(language); });
    return swappable;
}

std::vector<LanguagePicker::Row> LanguagePicker::rows() const {
    const std::string trimmedQuery = text::trimmed(query);
    const bool source = direction == LanguageDirection::source;
    std::vector<Row> out;
    // The auto-detect row has no language, and it matches when its label contains the query,
    // ignoring case.
    if (source && !swapMode && supportsAutoDetect &&
        (trimmedQuery.empty() || text::containsIgnoringCase(kAutoDetect, trimmedQuery))) {
        out.push_back({std::nullopt, std::string(kAutoDetect), autoDetectActive});
    }
    // While automatic detection is on (as it is whenever the swap picker
    // opens) no language is the "From" choice.
    const bool languageChosen = !source || !autoDetectActive;
    const CaptionLanguage chosen = source ? spoken : target;
    for (const CaptionLanguage language : ordered(candidates())) {
        if (!matches(language, trimmedQuery)) continue;
        out.push_back({language, language.title(), languageChosen && chosen == language});
    }
    return out;
}

LanguagePicker::Choice LanguagePicker::choose(const Row& row) const {
    // The kind depends only on direction and swap mode; on the auto-detect row, the language is
    // empty.
    if (direction == LanguageDirection::target) return {Choice::Kind::chooseTarget, row.language};
    if (swapMode) return {Choice::Kind::swapFrom, row.language};
    return {Choice::Kind::chooseSpoken, row.language};
}

std::vector<CaptionLanguage> LanguagePicker::ordered(const std::vector<CaptionLanguage>& languages) {
    // Featured languages come first in their own order, but only those in the given list.
    const std::vector<CaptionLanguage> featured = CaptionLanguage::primaryChoices();
    std::vector<CaptionLanguage> out;
    for (const CaptionLanguage language : featured)
        if (contains(languages, language)) out.push_back(language);

    struct Titled {
        CaptionLanguage language;
        std::string title;
    };
    std::vector<Titled> rest;
    for (const CaptionLanguage language : languages) {
        // Featured languages were either placed already or are absent from the list, so they are
        // skipped here.
        if (contains(featured, language) || contains(out, language)) continue;
        // A language listed twice is offered once.
        if (std::any_of(rest.begin(), rest.end(), [language](const Titled& t) { return t.language == language; }))
            continue;
        rest.push_back({language, language.title()});
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Titled& a, const Titled& b) { return titleBefore(a.title, b.title); });
    for (const Titled& titled : rest) out.push_back(titled.language);
    return out;
}

// A language matches when its title contains the query, or its raw value equals it, both ignoring
// case.
bool LanguagePicker::matches(CaptionLanguage language, std::string_view query) {
    const std::string trimmedQuery = text::trimmed(query);
    // A blank or all-space query matches every language.
    if (trimmedQuery.empty()) return true;
    return text::containsIgnoringCase(language.title(), trimmedQuery) ||
           text::equalsIgnoringCase(language.rawValue(), trimmedQuery);
}

std::string LanguagePicker::fieldValue(LanguageDirection direction, CaptionLanguage chosen, bool autoDetectActive) {
    // With auto-detect on, the source field shows the auto-detect label instead of the spoken
    // language.
    if (direction == LanguageDirection::source && autoDetectActive) return std::string(kAutoDetect);
    return chosen.title();
}

}  // namespace ondine
