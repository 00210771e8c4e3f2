/*
 * Checks how BilingualLine turns a CaptionLine into display fields. The time comes from the start
 * offset, and the labels name both languages and mark a draft. The spoken and translation fields
 * each hold a text or a placeholder, and the tracker lane and highlight depend on the two
 * constructor flags, which the last test calls latest and cat. Each case starts from a final line
 * whose translation is final and which spans 0 to 1000 ms, so a test changes only the fields it
 * checks.
 */
#include "ui/BilingualLine.h"

#include <gtest/gtest.h>

#include <string>

namespace ondine {
namespace {

using Text = BilingualLine::Text;

CaptionLine caption(std::string original, std::string translated, std::string spoken = "Spanish",
                    std::string target = "English") {
    CaptionLine line;
    line.id = Uuid::random();
    line.original = std::move(original);
    line.translated = std::move(translated);
    line.spokenLabel = std::move(spoken);
    line.targetLabel = std::move(target);
    line.isFinal = true;
    line.translationFinal = true;
    line.startMilliseconds = 0;
    line.endMilliseconds = 1000;
    return line;
}

TEST(BilingualLineTest, TimeIsWholeHoursMinutesAndSecondsFromTheStart) {
    // Milliseconds are truncated to whole seconds, so 3'661'000 ms is 3661 s, which is 1 h, 1 min
    // and 1 s; a negative offset shows as zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {59'999, "00:00:59"},
        {60'000, "00:01:00"},
        {3'599'999, "00:59:59"},
        {3'661'000, "01:01:01"},
        // Past a day the hours keep counting; past 99 they take more digits.
        {90'000'000, "25:00:00"},
        {360'000'000, "100:00:00"},
        {-1500, "00:00:00"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(BilingualLine::timeText(ms), text) << ms;
    CaptionLine line = caption("Hola", "Hello");
    line.startMilliseconds = 3'723'000;
    // 3'723'000 ms is 3723 s, which is 1 h, 2 min and 3 s.
    EXPECT_EQ(BilingualLine(line, false, true).time, "01:02:03");
}

TEST(BilingualLineTest, LabelsMarkADraftTranslation) {
    CaptionLine line = caption("Hola", "Hello");
    EXPECT_EQ(BilingualLine(line, true, true).labels, "Spanish → English");
    line.translationFinal = false;
    // Clearing translationFinal appends " · Draft" after the two language labels.
    EXPECT_EQ(BilingualLine(line, true, true).labels, "Spanish → English · Draft");
}

TEST(BilingualLineTest, TextsOrTheirPlaceholders) {
    struct Case {
        const char* name;
        std::string original;
        std::string translated;
        std::string preview;
        std::optional<std::string> issue;
        Text spoken;
        Text translation;
    };
    // The flag in each Text is true exactly for the placeholders (Transcribing…, Translating… and
    // Translation unavailable). A preview fills the translation only while the translated text is
    // empty.
    const Case cases[] = {
        {"both", "Hola", "Hello", "", std::nullopt, {"Hola", false}, {"Hello", false}},
        {"translating", "Hola", "", "", std::nullopt, {"Hola", false}, {"Translating…", true}},
        {"preview while translating", "Hola", "", "Hi", std::nullopt, {"Hola", false}, {"Hi", false}},
        // English arrived before the words it renders.
        {"preview only", "", "", "Hello", std::nullopt, {"Transcribing…", true}, {"Hello", false}},
        {"nothing yet", "", "", "", std::nullopt, {"Transcribing…", true}, {"Translating…", true}},
        // A failure wins over a preview shown earlier.
        {"failed", "Hola", "", "Hi", "No translation.", {"Hola", false}, {"Translation unavailable", true}},
    };
    for (const Case& c : cases) {
        CaptionLine line = caption(c.original, c.translated);
        line.previousPreview = c.preview;
        line.translationIssue = c.issue;
        const BilingualLine card(line, false, true);
        EXPECT_EQ(card.spoken, c.spoken) << c.name;
        EXPECT_EQ(card.translation, c.translation) << c.name;
    }
}

TEST(BilingualLineTest, OnlyTheLatestLineIsHighlightedAndTracked) {
    struct Case {
        const char* name;
        std::string original;
        std::string translated;
        std::string spoken;
        std::string target;
        bool failed;
        bool latest;
        bool cat;
        std::optional<CaptionTrackerLane> tracker;
    };
    // With both flags on, the translation lane is followed unless an English speaker is translated
    // into another language, or the translation is empty or failed. In those cases the source lane
    // is followed. Nothing is tracked on an older line, with cat off, or when both texts are
    // empty.
    const Case cases[] = {
        {"translation", "Hola", "Hello", "Spanish", "English", false, true, true, CaptionTrackerLane::translation},
        // An English speaker follows their own words, not the translation.
        {"English spoken", "Hello", "Hola", "English", "Spanish", false, true, true, CaptionTrackerLane::source},
        {"English into English", "Hello", "Hello", "English", "English", false, true, true,
         CaptionTrackerLane::translation},
        {"no translation yet", "Hola", "", "Spanish", "English", false, true, true, CaptionTrackerLane::source},
        // "Translation unavailable" is no text to follow.
        {"failed translation", "Hola", "Hi", "Spanish", "English", true, true, true, CaptionTrackerLane::source},
        {"older line", "Hola", "Hello", "Spanish", "English", false, false, true, std::nullopt},
        {"cat off", "Hola", "Hello", "Spanish", "English", false, true, false, std::nullopt},
        {"nothing to follow", "", "", "Spanish", "English", false, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        CaptionLine line = caption(c.original, c.translated, c.spoken, c.target);
        // A translation issue marks the line as failed even though its translated text, "Hi", is
        // present.
        if (c.failed) line.translationIssue = "No translation.";
        const BilingualLine card(line, c.latest, c.cat);
        EXPECT_EQ(card.tracker, c.tracker) << c.name;
        // Highlighting follows latest alone, whatever the tracker lane is.
        EXPECT_EQ(card.translationHighlighted, c.latest) << c.name;
    }
}

}  // namespace
}  // namespace ondine
