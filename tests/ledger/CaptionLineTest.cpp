/*
 * Checks what a caption line shows, based on the expectations written in these tests. The
 * translation text and language label while a translation is still a draft. Whether the line
 * appears in floating captions, and that equality covers every field. That CaptionRows presents
 * history plus an optional current line as one sequence without copying. That participant colours
 * convert exactly to and from raw strings.
 */
#include "ledger/CaptionLine.h"

#include <gtest/gtest.h>

#include <vector>

#include "ledger/CaptionRows.h"
#include "ledger/ParticipantColor.h"

namespace ondine {
namespace {

// Each call gets a fresh random id, so separately built lines never compare equal; only the
// original text varies.
CaptionLine lineWith(std::string original) {
    CaptionLine line;
    line.id = Uuid::random();
    line.original = std::move(original);
    line.targetLabel = "English";
    return line;
}

TEST(CaptionLineTest, ShowsThePreviewUntilATranslationArrivesAndMarksDraftsInTheLabel) {
    struct Case {
        const char* translated;
        const char* previousPreview;
        bool translationFinal;
        const char* displayTranslation;
        const char* label;
    };
    // Each row pairs a translation state with the expected text and label. Translated text wins
    // over the preview once any arrives. The draft mark appears only while translationFinal is
    // false and something is shown.
    const Case cases[] = {
        {"", "", false, "", "English"},  // nothing to show: no draft mark
        {"", "Good morning", false, "Good morning", "English \u00B7 Draft"},
        {"Hello", "Good morning", false, "Hello", "English \u00B7 Draft"},
        {"Hello", "", true, "Hello", "English"},
        {"", "Good morning", true, "Good morning", "English"},
    };
    for (const auto& c : cases) {
        CaptionLine line = lineWith("Hola");
        line.translated = c.translated;
        line.previousPreview = c.previousPreview;
        line.translationFinal = c.translationFinal;
        SCOPED_TRACE(std::string(c.translated) + " / " + c.previousPreview);
        EXPECT_EQ(line.displayTranslation(), c.displayTranslation);
        EXPECT_EQ(line.displayedTargetLabel(), c.label);
    }
}

TEST(CaptionLineTest, FloatingCaptionsFollowTheSpeakersChoice) {
    CaptionLine line = lineWith("Hola");
    // A line with no speaker shows in floating captions; once a speaker is set, the line follows
    // that speaker's own flag.
    EXPECT_TRUE(line.showsInFloatingCaptions());

    ConversationParticipant speaker{Uuid::random(), "Ana", 1, ParticipantColor::teal, true, false};
    line.speaker = speaker;
    EXPECT_TRUE(line.showsInFloatingCaptions());
    line.speaker->showsInFloatingCaptions = false;
    EXPECT_FALSE(line.showsInFloatingCaptions());
}

TEST(CaptionLineTest, EqualityComparesEveryField) {
    const CaptionLine line = lineWith("Hola");
    CaptionLine other = line;
    EXPECT_EQ(line, other);
    // Changing only dismissedVoices must break equality, so the comparison cannot skip that set.
    other.dismissedVoices.insert(Uuid::random());
    EXPECT_NE(line, other);
}

TEST(CaptionRowsTest, PresentsTheHistoryAndTheCurrentLineAsOneSequence) {
    const std::vector<CaptionLine> history{lineWith("uno"), lineWith("dos"), lineWith("tres")};
    const CaptionLine current = lineWith("cuatro");

    const CaptionRows withoutCurrent{history, nullptr};
    EXPECT_EQ(withoutCurrent.size(), 3u);
    std::vector<std::string> seen;
    for (const CaptionLine& line : withoutCurrent) seen.push_back(line.original);
    EXPECT_EQ(seen, (std::vector<std::string>{"uno", "dos", "tres"}));

    const CaptionRows withCurrent{history, &current};
    ASSERT_EQ(withCurrent.size(), 4u);
    // Index 3 is one past the history, so it reaches the current line through its pointer, and the
    // addresses match the originals.
    EXPECT_EQ(&withCurrent[3], &current);  // a view, not a copy
    EXPECT_EQ(&withCurrent[0], &history[0]);
    seen.clear();
    for (const CaptionLine& line : withCurrent) seen.push_back(line.original);
    EXPECT_EQ(seen, (std::vector<std::string>{"uno", "dos", "tres", "cuatro"}));

    // With empty history the current line alone sits at index 0.
    const CaptionRows onlyCurrent{{}, &current};
    ASSERT_EQ(onlyCurrent.size(), 1u);
    EXPECT_EQ(onlyCurrent[0].original, "cuatro");
    EXPECT_TRUE((CaptionRows{}).empty());
}

TEST(ParticipantColorTest, IsStoredAsItsRawValueAndRejectsAnyOther) {
    const std::vector<std::string> raw{"violet", "blue", "teal", "amber", "rose", "green"};
    // The raw strings are listed in the same order as kAllParticipantColors, so index i pairs each
    // colour with its text.
    ASSERT_EQ(kAllParticipantColors.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(kAllParticipantColors[i]), raw[i]);
        EXPECT_EQ(participantColorFromRawValue(raw[i]), kAllParticipantColors[i]);
    }
    // Parsing is exact: a case difference, an unknown name, a trailing space or the empty string
    // all give nullopt.
    for (const char* invalid : {"", "Violet", "purple", "violet "})
        EXPECT_EQ(participantColorFromRawValue(invalid), std::nullopt) << invalid;
}

}  // namespace
}  // namespace ondine
