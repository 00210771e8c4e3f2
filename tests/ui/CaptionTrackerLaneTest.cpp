/*
 * Checks two small caption-display rules with table-driven cases. The first is which lane
 * `CaptionTrackerLane::forCaption` picks for a source text and its translation, given whether each
 * side is English. The second is the whole-point width `TrackedCaptionText::markerWidth` gives for
 * a font size.
 */
#include "ui/CaptionTrackerLane.h"
#include "ui/TrackedCaptionText.h"

#include <gtest/gtest.h>

#include <optional>

namespace ondine {
namespace {

// English spoken into a non-English target keeps the source lane even with no translation yet. In
// every other row the translation lane wins when it has text, and the source is used only when the
// translation is empty. For example, "Hola"/"" into English gives source, and "Hi"/"Hi" with both
// sides English gives translation. Two empty texts give no lane at all.
TEST(CaptionTrackerLaneTest, FollowsEnglishSpokenIntoAnotherLanguageElseTheTranslation) {
    struct Case {
        const char* source;
        const char* translation;
        bool sourceIsEnglish;
        bool targetIsEnglish;
        std::optional<CaptionTrackerLane> expected;
    };
    const Case cases[] = {
        {"Hi", "Hola", true, false, CaptionTrackerLane::source},
        {"Hi", "", true, false, CaptionTrackerLane::source},
        {"Hola", "Hi", false, true, CaptionTrackerLane::translation},
        {"Hi", "Hi", true, true, CaptionTrackerLane::translation},
        {"Hola", "", false, true, CaptionTrackerLane::source},
        {"", "Hola", true, false, CaptionTrackerLane::translation},
        {"", "", true, false, std::nullopt},
        {"", "", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptionTrackerLane::forCaption(c.source, c.translation, c.sourceIsEnglish, c.targetIsEnglish),
                  c.expected)
            << c.source << " / " << c.translation;
    }
}

TEST(TrackedCaptionTextTest, MarkerWidthIsTheCatAndItsGapRoundedUp) {
    // Small fonts keep the cat at its 15-point minimum; 230 is where a naive
    // floating-point sum would round up one point too far.
    const std::pair<double, double> cases[] = {{10, 17}, {19, 21}, {20, 22}, {21, 24}, {26, 29}, {230, 253}};
    // EXPECT_EQ compares the doubles exactly, so markerWidth must return whole values such as 17
    // for size 10; a fractional result would fail every row.
    for (const auto& [fontSize, width] : cases) EXPECT_EQ(TrackedCaptionText::markerWidth(fontSize), width) << fontSize;
}

}  // namespace
}  // namespace ondine
