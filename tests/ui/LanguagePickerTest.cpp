/*
 * Checks LanguagePicker, a value whose public fields describe one "From" or "To" field. `rows()`
 * builds the visible list in stages. It takes the candidates for the field and swap mode, orders
 * the featured languages first and the rest by collated title, and filters them by the query. It
 * may lead with an Auto-detect row and checks the current choice. `choose()` turns a chosen row
 * into a Choice for the caller to apply. The helpers reduce rows or languages to their titles so
 * expectations read as plain names.
 */
#include "ui/LanguagePicker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ondine {
namespace {

using L = CaptionLanguage;
using Row = LanguagePicker::Row;
using Choice = LanguagePicker::Choice;

std::vector<std::string> titles(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row.title);
    return out;
}

std::vector<std::string> titles(const std::vector<CaptionLanguage>& languages) {
    std::vector<std::string> out;
    for (const CaptionLanguage language : languages) out.push_back(language.title());
    return out;
}

// Titles of the checked rows only, in list order.
std::vector<std::string> selectedTitles(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows)
        if (row.selected) out.push_back(row.title);
    return out;
}

// The "From" picker of a whisper setup: every language spoken, a few subtitle languages.
LanguagePicker fromPicker() {
    // A "From" picker over all 100 spoken languages and four subtitle languages, with auto-detect
    // offered, French spoken and English as the target.
    LanguagePicker picker;
    picker.direction = LanguageDirection::source;
    picker.availableSources = CaptionLanguage::allCases();
    picker.availableTargets = {L::english, L::spanish, L::catalan, L::french};
    picker.supportsAutoDetect = true;
    picker.spoken = L::french;
    picker.target = L::english;
    return picker;
}

// --- Candidates and order ---------------------------------------------------------

TEST(LanguagePickerTest, CandidatesDependOnTheFieldAndSwapMode) {
    LanguagePicker picker = fromPicker();
    picker.availableSources = {L::german, L::english, L::welsh, L::french};
    // Swapping from a language means it becomes the subtitle language.
    const std::set<CaptionLanguage> swappable{L::german, L::welsh};
    int asked = 0;
    // `asked` records calls, which shows that candidates outside swap mode never consult
    // `canSwap`.
    picker.canSwap = [&](CaptionLanguage language) {
        ++asked;
        return swappable.count(language) > 0;
    };

    EXPECT_EQ(picker.candidates(), picker.availableSources);
    EXPECT_EQ(asked, 0);
    picker.direction = LanguageDirection::target;
    EXPECT_EQ(picker.candidates(), picker.availableTargets);
    picker.direction = LanguageDirection::source;
    picker.swapMode = true;
    // In swap mode only the sources `canSwap` accepts remain, in their given order.
    EXPECT_EQ(picker.candidates(), (std::vector<CaptionLanguage>{L::german, L::welsh}));
    EXPECT_EQ(titles(picker.rows()), (std::vector<std::string>{"German", "Welsh"}));
}

TEST(LanguagePickerTest, FeaturedLanguagesComeFirstThenTheRestByCollatedTitle) {
    // Given scrambled: the order comes from the featured list and the titles.
    const std::vector<CaptionLanguage> candidates{L::marathi, L::russian, L::maori, L::welsh, L::english,
                                                  L::afrikaans, L::maltese, L::spanish, L::chinese};
    // The featured languages come first, in the order of `primaryChoices()`. The rest follow by
    // collated title, so "Māori" sorts between "Maltese" and "Marathi".
    EXPECT_EQ(titles(LanguagePicker::ordered(candidates)),
              (std::vector<std::string>{"Spanish", "English", "Chinese (Simplified)", "Russian", "Afrikaans",
                                        "Maltese", "Māori", "Marathi", "Welsh"}));

    // All 100: the eleven featured ones, then alphabetical throughout.
    const std::vector<CaptionLanguage> all = LanguagePicker::ordered(CaptionLanguage::allCases());
    // Eleven featured languages fill indices 0–10, so Afrikaans, first by title, is at index 11.
    ASSERT_EQ(all.size(), 100u);
    const std::vector<CaptionLanguage> featured = CaptionLanguage::primaryChoices();
    EXPECT_TRUE(std::equal(featured.begin(), featured.end(), all.begin()));
    EXPECT_EQ(all[11], L::afrikaans);
    EXPECT_EQ(all.back(), L::yoruba);
}

// --- Search -----------------------------------------------------------------------------

TEST(LanguagePickerTest, SearchKeepsTitlesContainingTheQueryOrTheExactCode) {
    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    // The query is trimmed and matched without regard to case. A language code must match whole,
    // while a title matches on any substring after full case folding; accents are kept, so "maori"
    // does not find "Māori".
    const Case cases[] = {
        // German's title lacks "de"; its code is exactly that.
        {"de", {"German"}},
        {"DE", {"German"}},
        {"  ger \t", {"German"}},
        // Matches keep the picker's order: featured first, then by title.
        {"ISH", {"Spanish", "English", "Danish", "Finnish", "Luxembourgish", "Polish", "Swedish", "Turkish", "Yiddish"}},
        {"zh-hans", {"Chinese (Simplified)"}},
        // A code must match whole; "zh" is neither a code nor part of a title.
        {"zh", {}},
        {"xx", {}},
        // Titles are matched with full case folding, accents kept.
        {"MĀORI", {"Māori"}},
        {"maori", {}},
        {"(simp", {"Chinese (Simplified)"}},
    };
    for (const Case& c : cases) {
        LanguagePicker picker = fromPicker();
        picker.direction = LanguageDirection::target;
        picker.availableTargets = CaptionLanguage::allCases();
        picker.query = c.query;
        EXPECT_EQ(titles(picker.rows()), c.titles) << '"' << c.query << '"';
    }
}

TEST(LanguagePickerTest, NothingLeftMeansNoMatchingLanguages) {
    LanguagePicker picker = fromPicker();
    picker.query = "xx";
    EXPECT_TRUE(picker.rows().empty());
    EXPECT_EQ(LanguagePicker::kNoMatches, "No matching languages");
    // A blank query is no search at all.
    picker.query = "   ";
    // A blank query filters nothing: all 100 sources plus the Auto-detect row make 101.
    EXPECT_EQ(picker.rows().size(), 101u);
    // With nothing to offer there is nothing to show either.
    picker.availableSources = {};
    picker.supportsAutoDetect = false;
    picker.query = "";
    // No sources and no auto-detect leave no rows, not even an Auto-detect row.
    EXPECT_TRUE(picker.rows().empty());
}

// --- Auto-detect ----------------------------------------------------------------------

TEST(LanguagePickerTest, AutoDetectLeadsTheFromListWhenOfferedAndMatching) {
    struct Case {
        const char* name;
        LanguageDirection direction;
        bool swapMode;
        bool supportsAutoDetect;
        const char* query;
        bool shown;
    };
    const Case cases[] = {
        {"from", LanguageDirection::source, false, true, "", true},
        {"matching query", LanguageDirection::source, false, true, "auto", true},
        {"matching query in the middle", LanguageDirection::source, false, true, " DETECT ", true},
        {"other query", LanguageDirection::source, false, true, "ger", false},
        {"not supported", LanguageDirection::source, false, false, "", false},
        {"swap mode", LanguageDirection::source, true, true, "", false},
        {"to", LanguageDirection::target, false, true, "", false},
    };
    for (const Case& c : cases) {
        LanguagePicker picker = fromPicker();
        picker.direction = c.direction;
        picker.swapMode = c.swapMode;
        picker.supportsAutoDetect = c.supportsAutoDetect;
        picker.canSwap = [](CaptionLanguage) { return true; };
        picker.query = c.query;
        const std::vector<Row> rows = picker.rows();
        // The Auto-detect row has no language and leads the list.
        const bool shown = !rows.empty() && !rows.front().language && rows.front().title == "Auto-detect";
        EXPECT_EQ(shown, c.shown) << c.name;
    }
    // Found by its own name, the row keeps the list from being empty.
    LanguagePicker picker = fromPicker();
    picker.query = "auto";
    // The query "auto" matches only the Auto-detect row, so the list is not empty.
    EXPECT_EQ(titles(picker.rows()), std::vector<std::string>{"Auto-detect"});
}

// --- Selection and choosing ---------------------------------------------------------

TEST(LanguagePickerTest, TheCurrentChoiceIsChecked) {
    struct Case {
        const char* name;
        LanguageDirection direction;
        bool swapMode;
        bool autoDetectActive;
        std::vector<std::string> selected;
    };
    // Auto-detect replaces the spoken language's check only in the "From" field; in swap mode
    // nothing is checked.
    const Case cases[] = {
        {"from", LanguageDirection::source, false, false, {"French"}},
        {"from detecting", LanguageDirection::source, false, true, {"Auto-detect"}},
        {"to", LanguageDirection::target, false, false, {"English"}},
        {"to while detecting", LanguageDirection::target, false, true, {"English"}},
        // The language to swap from is yet to be chosen.
        {"swap", LanguageDirection::source, true, true, {}},
    };
    for (const Case& c : cases) {
        LanguagePicker picker = fromPicker();
        picker.direction = c.direction;
        picker.swapMode = c.swapMode;
        picker.autoDetectActive = c.autoDetectActive;
        picker.canSwap = [](CaptionLanguage) { return true; };
        EXPECT_EQ(selectedTitles(picker.rows()), c.selected) << c.name;
    }
}

TEST(LanguagePickerTest, ChoosingARowCallsTheOperationOfItsPicker) {
    LanguagePicker picker = fromPicker();
    const Row german{L::german, "German", false};
    const Row automatic{std::nullopt, "Auto-detect", false};
    // A row without a language chooses auto-detect for the spoken field, giving a spoken choice
    // with no language.
    EXPECT_EQ(picker.choose(german), (Choice{Choice::Kind::chooseSpoken, L::german}));
    EXPECT_EQ(picker.choose(automatic), (Choice{Choice::Kind::chooseSpoken, std::nullopt}));
    picker.swapMode = true;
    // In swap mode the same row swaps from German instead of choosing it.
    EXPECT_EQ(picker.choose(german), (Choice{Choice::Kind::swapFrom, L::german}));
    picker.swapMode = false;
    picker.direction = LanguageDirection::target;
    EXPECT_EQ(picker.choose(german), (Choice{Choice::Kind::chooseTarget, L::german}));
}

TEST(LanguagePickerTest, FieldsShowTheirTitleAndChoice) {
    EXPECT_EQ(rawValue(LanguageDirection::source), "From");
    EXPECT_EQ(rawValue(LanguageDirection::target), "To");
    EXPECT_EQ(LanguagePicker::fieldValue(LanguageDirection::source, L::french, false), "French");
    // With auto-detect active, the "From" field shows "Auto-detect"; the "To" field ignores that
    // flag and shows its own language.
    EXPECT_EQ(LanguagePicker::fieldValue(LanguageDirection::source, L::french, true), "Auto-detect");
    EXPECT_EQ(LanguagePicker::fieldValue(LanguageDirection::target, L::chinese, true), "Chinese (Simplified)");
}

}  // namespace
}  // namespace ondine
