/*
 * Checks how FloatingCaptionFlow turns the caption history plus the current line into two lanes,
 * one of spoken text and one of translations. The flow walks back from the current line and stops
 * at a pause of six seconds or more, at a change of language (per lane), after twelve lines, once
 * a lane holds 1800 units, or at an optional `after` line; lines by hidden speakers are skipped.
 * Each Lane joins its pieces with a space or, for unspaced scripts, nothing, and marks a speaker
 * change with an em dash. `starts()` gives each piece's UTF-16 offset in that text. `rows()` then
 * breaks a revealed prefix of the text into rows with a fixed-advance typesetter, giving each row
 * an ID of (piece id, offset) and a dimmed prefix covering the older pieces.
 */
#include "ui/FloatingCaptionFlow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "vocabulary/CaptionLanguage.h"
#include "ui/LineBreakTypesetter.h"

namespace ondine {
namespace {

using Flow = FloatingCaptionFlow;

// Default spoken and target labels for `line()`; the tests only compare these labels, so any two
// distinct strings serve.
const std::string kEnglish = "English";
const std::string kSpanish = "Spanish";

// Each call makes a new participant with its own random id, so two calls are two different
// speakers even though both are named "Person"; `visible` false makes a hidden speaker.
ConversationParticipant person(bool visible = true) {
    ConversationParticipant participant;
    participant.id = Uuid::random();
    participant.name = "Person";
    participant.showsInFloatingCaptions = visible;
    return participant;
}

// A caption line spoken from `start` to `end` seconds.
CaptionLine line(std::string original, std::string translated, double start, double end,
                 std::optional<ConversationParticipant> speaker = std::nullopt,
                 const std::string& spoken = kEnglish, const std::string& target = kSpanish) {
    CaptionLine caption;
    caption.id = Uuid::random();
    caption.original = std::move(original);
    caption.translated = std::move(translated);
    caption.spokenLabel = spoken;
    caption.targetLabel = target;
    // Seconds are rounded to whole milliseconds, so the gap tests land exactly: 1 + 5.999 gives
    // 6999 ms, 5999 ms after a line ending at 1000 ms.
    caption.startMilliseconds = std::llround(start * 1000);
    caption.endMilliseconds = std::llround(end * 1000);
    caption.speaker = std::move(speaker);
    return caption;
}

// Lists the piece texts in lane order, so a test can see which lines joined and which were cut
// off.
std::vector<std::string> texts(const Flow::Lane& lane) {
    std::vector<std::string> out;
    for (const Flow::Piece& piece : lane.pieces()) out.push_back(piece.text);
    return out;
}

// Every piece's text is found in the lane's text at its start.
void expectStartsLocatePieces(const Flow::Lane& lane) {
    // `starts()` counts UTF-16 units, so the lane text is converted before offsets are applied to
    // it.
    const std::u16string text = text::toUtf16(lane.text());
    ASSERT_EQ(lane.starts().size(), lane.pieces().size());
    for (std::size_t k = 0; k < lane.pieces().size(); ++k) {
        if (k > 0) {
            // Strictly increasing starts: every kept piece takes at least one unit, because empty
            // pieces are dropped before offsets are given.
            EXPECT_LT(lane.starts()[k - 1], lane.starts()[k]);
        }
        // Only a prefix match is checked, because a separator (a space or an em dash) follows
        // every piece but the last.
        EXPECT_TRUE(text.substr(lane.starts()[k]).starts_with(text::toUtf16(lane.pieces()[k].text)))
            << lane.text() << " piece " << k;
    }
}

// --- Which lines join the flow ---

TEST(FloatingCaptionFlowTest, JoinsASpeakersLinesAndMarksSpeakerChanges) {
    // Titles come from CaptionLanguage, so the lane's language matches the labels the flow uses
    // for these scripts. The expected texts show that these scripts join with no space and use a
    // bare em dash, while English uses a space or " — ".
    const std::string japanese = CaptionLanguage(CaptionLanguage::japanese).title();
    const std::string chinese = CaptionLanguage(CaptionLanguage::chinese).title();
    struct Case {
        const char* name;
        std::string language;
        std::vector<std::string> words;
        bool middleSpeakerDiffers;
        std::string expected;
    };
    const Case cases[] = {
        {"one speaker, spaced", kEnglish, {"One.", "Two.", "Three."}, false, "One. Two. Three."},
        {"another speaker between, spaced", kEnglish, {"One.", "Two.", "Three."}, true,
         "One. \u2014 Two. \u2014 Three."},
        {"one speaker, Japanese", japanese, {"\u3042\u308B", "\u3044\u308B", "\u3046\u308B"}, false,
         "\u3042\u308B\u3044\u308B\u3046\u308B"},
        {"another speaker between, Japanese", japanese, {"\u3042\u308B", "\u3044\u308B", "\u3046\u308B"}, true,
         "\u3042\u308B\u2014\u3044\u308B\u2014\u3046\u308B"},
        {"another speaker between, Chinese", chinese, {"\u4F60\u597D", "\u8C22\u8C22", "\u518D\u89C1"}, true,
         "\u4F60\u597D\u2014\u8C22\u8C22\u2014\u518D\u89C1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationParticipant ana = person();
        const ConversationParticipant ben = person();
        // The lines are one second long and one second apart, well within the pause limit, so only
        // the middle speaker decides whether dashes appear.
        const std::vector<CaptionLine> history{
            line(c.words[0], c.words[0], 0, 1, ana, c.language, c.language),
            line(c.words[1], c.words[1], 2, 3, c.middleSpeakerDiffers ? ben : ana, c.language, c.language)};
        const CaptionLine current = line(c.words[2], c.words[2], 4, 5, ana, c.language, c.language);
        // Spoken and target labels are the same language and the translations equal the originals,
        // so both lanes must give the same text.
        const Flow flow(history, current);
        EXPECT_EQ(flow.source().text(), c.expected);
        EXPECT_EQ(flow.translation().text(), c.expected);
        EXPECT_EQ(flow.source().pieces().size(), 3u);
        // The newest piece is last and keeps the current line's id; the row IDs and dimming below
        // rely on that.
        EXPECT_EQ(flow.source().pieces().back().id, current.id);
        expectStartsLocatePieces(flow.source());
    }
}

TEST(FloatingCaptionFlowTest, StartsCountUtf16UnitsOfEmojiAndCombiningMarks) {
    const std::vector<CaptionLine> history{line("Nai\u0308ve \U0001F44D\U0001F3FD", "x", 0, 1),
                                           line("\U0001F469\u200D\U0001F469\u200D\U0001F467", "y", 1, 2)};
    // The current line "ok" starts at 21: the first piece's 11 units plus a space give 12, then
    // the family's 8 units plus a space give 21.
    const Flow flow(history, line("ok", "z", 2, 3));
    // "Naïve" with a combining diaeresis is 6 units, the thumb with its tone 4,
    // the family 8; one space between pieces.
    EXPECT_EQ(flow.source().starts(), (std::vector<std::size_t>{0, 12, 21}));
    expectStartsLocatePieces(flow.source());
}

TEST(FloatingCaptionFlowTest, APauseOfSixSecondsEndsTheFlow) {
    for (const auto& [gap, joined] : {std::pair{5.999, true}, std::pair{6.0, false}}) {
        const std::vector<CaptionLine> history{line("Before.", "Antes.", 0, 1)};
        const Flow flow(history, line("After.", "Después.", 1 + gap, 9));
        // When the pause ends the flow, the lane holds only the current line, not an empty text.
        EXPECT_EQ(flow.source().text(), joined ? "Before. After." : "After.") << gap;
        EXPECT_EQ(flow.translation().text(), joined ? "Antes. Después." : "Después.") << gap;
    }
}

TEST(FloatingCaptionFlowTest, ALanguageChangeClosesOnlyTheLaneItAffects) {
    // The French line breaks the source lane (English, French, English) but keeps the target at
    // Spanish, so only the source lane stops there.
    const std::vector<CaptionLine> history{
        line("Uno.", "One in Spanish.", 0, 1),
        line("Bonjour.", "Hola.", 1, 2, std::nullopt, "French", kSpanish),
        line("Two.", "Dos.", 2, 3),
    };
    const Flow flow(history, line("Three.", "Tres.", 3, 4));
    // The source walk stops at the French line, so "Uno." before it is cut off even though its
    // language matches again.
    EXPECT_EQ(texts(flow.source()), (std::vector<std::string>{"Two.", "Three."}));
    EXPECT_EQ(texts(flow.translation()), (std::vector<std::string>{"One in Spanish.", "Hola.", "Dos.", "Tres."}));
    // Each lane takes its language from the current line: the spoken label for the source lane and
    // the target label for the translation lane.
    EXPECT_EQ(flow.source().language(), kEnglish);
    EXPECT_EQ(flow.translation().language(), kSpanish);
}

TEST(FloatingCaptionFlowTest, LooksBackTwelveLinesAtMost) {
    std::vector<CaptionLine> history;
    // Fourteen lines half a second apart: the pause rule never applies, so only the twelve-line
    // limit cuts L0 and L1.
    for (int i = 0; i < 14; ++i) history.push_back(line("L" + std::to_string(i), "T", i, i + 0.5));
    const Flow flow(history, line("Now", "T", 14, 15));
    // Thirteen pieces: the current line plus the twelve history lines L2 to L13.
    ASSERT_EQ(flow.source().pieces().size(), 13u);
    EXPECT_EQ(flow.source().pieces().front().text, "L2");
}

TEST(FloatingCaptionFlowTest, ALaneStopsTakingLinesOnceItHolds1800Units) {
    // The limit is tested before a line is added, so the third 700-unit line
    // still joins (1400 < 1800) and the fourth does not.
    const std::string long700(700, 'a');
    std::vector<CaptionLine> history;
    // Translations are all "short", so the translation lane never nears the limit and keeps all
    // four history lines and the current one, while the 700-unit source lane stops at three.
    for (int i = 0; i < 4; ++i) history.push_back(line(long700, "short", i, i + 0.5));
    const Flow flow(history, line(long700, "short", 4, 5));
    EXPECT_EQ(flow.source().pieces().size(), 3u);
    EXPECT_EQ(flow.translation().pieces().size(), 5u);
}

TEST(FloatingCaptionFlowTest, TheAfterLineIsNeverReached) {
    const std::vector<CaptionLine> history{line("Old.", "Viejo.", 0, 1), line("Seen.", "Visto.", 1, 2)};
    const CaptionLine current = line("New.", "Nuevo.", 2, 3);

    // With `after` set to the last history line, the walk stops before it and only the current
    // line remains.
    const Flow afterSeen(history, current, history[1].id);
    EXPECT_EQ(afterSeen.source().text(), "New.");

    // When `after` is the current line itself, both lanes are empty but still report the current
    // line's language.
    const Flow afterCurrent(history, current, current.id);
    EXPECT_TRUE(afterCurrent.source().pieces().empty());
    EXPECT_TRUE(afterCurrent.translation().pieces().empty());
    EXPECT_EQ(afterCurrent.source().language(), kEnglish);

    // With no current line there is no language to report, so the source lane's language is the
    // empty string.
    const Flow nothing(history, std::nullopt);
    EXPECT_EQ(nothing.source().language(), "");
    EXPECT_TRUE(nothing.translation().pieces().empty());
}

TEST(FloatingCaptionFlowTest, AHiddenSpeakersLineIsSkippedWithoutBreakingTheFlow) {
    const ConversationParticipant hidden = person(false);
    // The visible line before the hidden one is measured against the current
    // line: 5.5 s apart joins, 6 s apart does not, however close the hidden line is.
    for (const auto& [visibleEnd, joined] : {std::pair{1.5, true}, std::pair{1.0, false}}) {
        // The hidden line ends 0.5 s before "Now.", so measuring the gap against it would always
        // join; the result depends only on the visible line's end.
        const std::vector<CaptionLine> history{line("Visible.", "Visible.", 0, visibleEnd),
                                               line("Hidden.", "Oculto.", 2, 6.5, hidden)};
        const Flow flow(history, line("Now.", "Ahora.", 7, 8));
        EXPECT_EQ(flow.source().text(), joined ? "Visible. Now." : "Now.") << visibleEnd;
    }
    // The hidden line still stops the walk when it is the `after` line.
    const std::vector<CaptionLine> history{line("Visible.", "Visible.", 0, 1), line("Hidden.", "Oculto.", 1, 2, hidden)};
    // As the `after` line, the hidden line stops the walk even though it would otherwise be
    // skipped.
    EXPECT_EQ(Flow(history, line("Now.", "Ahora.", 2, 3), history[1].id).source().text(), "Now.");
}

// Builds Lanes directly from pieces of (id, text, speaker), with no CaptionLines.
TEST(FloatingCaptionFlowTest, EmptyTextsAreDroppedAndOnlyAnUnknownSpeakerEndsATurn) {
    const Uuid ana = Uuid::random();
    const Uuid ben = Uuid::random();
    const Uuid cleo = Uuid::random();
    struct Case {
        const char* name;
        std::optional<Uuid> emptyPieceSpeaker;
        std::string expected;
    };
    const Case cases[] = {
        {"an empty line by nobody clears the last speaker", std::nullopt, "Hi there"},
        {"an empty line by someone keeps the last speaker", cleo, "Hi \u2014 there"},
    };
    for (const Case& c : cases) {
        // In both cases the empty middle piece is dropped, which leaves two pieces. Only the
        // separator between "Hi" by ana and "there" by ben differs. An empty piece by nobody
        // leaves no speaker to compare, so a plain space is used. An empty piece by cleo keeps a
        // speaker, so the change is marked with a dash.
        const Flow::Lane lane(kEnglish, {{Uuid::random(), "Hi", ana},
                                         {Uuid::random(), "", c.emptyPieceSpeaker},
                                         {Uuid::random(), "there", ben}});
        EXPECT_EQ(lane.text(), c.expected) << c.name;
        EXPECT_EQ(lane.pieces().size(), 2u) << c.name;
        expectStartsLocatePieces(lane);
    }
}

// `visibleTail` picks the line the panel follows and the history before it. With no current line,
// both are empty. A visible current line is returned with the whole history. For a hidden current
// line, the latest visible history line is returned, with a history that ends just before it.
TEST(FloatingCaptionFlowTest, VisibleTailFollowsTheLatestVisibleLineWhenTheSpeakerIsHidden) {
    const ConversationParticipant hidden = person(false);
    const std::vector<CaptionLine> history{line("A", "A", 0, 1), line("B", "B", 1, 2), line("H", "H", 2, 3, hidden)};

    const auto none = Flow::visibleTail(history, std::nullopt);
    EXPECT_FALSE(none.line);
    EXPECT_TRUE(none.history.empty());

    const CaptionLine visible = line("C", "C", 3, 4);
    const auto shown = Flow::visibleTail(history, visible);
    EXPECT_EQ(shown.line, visible);
    EXPECT_EQ(shown.history.size(), 3u);

    // The followed line B ends at 2 s; a hidden line starting at 7.999 s is 5.999 s later and
    // keeps following it, while one at 8.0 s is a full 6 s pause and leaves nothing to show.
    for (const auto& [start, follows] : {std::pair{7.999, true}, std::pair{8.0, false}}) {
        const auto tail = Flow::visibleTail(history, line("hidden now", "x", start, start + 1, hidden));
        ASSERT_EQ(tail.line.has_value(), follows) << start;
        if (follows) {
            EXPECT_EQ(tail.line->id, history[1].id);
            EXPECT_EQ(tail.history.size(), 1u);
            // The returned history points into the caller's vector, starting at its first element,
            // and only its length is shortened.
            EXPECT_EQ(tail.history.data(), history.data());
        } else {
            EXPECT_TRUE(tail.history.empty());
        }
    }

    // Only the last twelve lines are searched for a visible one.
    std::vector<CaptionLine> mostlyHidden{line("Far back", "x", 0, 1)};
    // Twelve hidden lines follow "Far back", so the twelve-line search window holds no visible
    // line and nothing is followed.
    for (int i = 0; i < 12; ++i) mostlyHidden.push_back(line("H", "H", 1, 1.1, hidden));
    EXPECT_FALSE(Flow::visibleTail(mostlyHidden, line("h", "h", 1.2, 2, hidden)).line);
}

// --- Rows ---

// Ten points per character; `columns` characters fit beside a 20-point marker.
constexpr double kAdvance = 10;
constexpr double kMarker = 20;
// Example: widthFor(9) = 9 × 10 + 20 + 2 = 112 points. The 2-point slack fits exactly nine
// characters beside the marker, and a tenth would need 8 more points.
double widthFor(int columns) { return columns * kAdvance + kMarker + 2; }

// Every piece gets the same speaker, so pieces join with plain spaces and no dashes.
Flow::Lane lane(const std::vector<std::string>& pieces, const std::string& language = kEnglish) {
    const Uuid speaker = Uuid::random();
    std::vector<Flow::Piece> list;
    for (const std::string& text : pieces) list.push_back({Uuid::random(), text, speaker});
    return Flow::Lane(language, list);
}

// A Row is ((piece id, UTF-16 offset within that piece), row text, dimmed prefix). At 9 columns,
// "three four five" wraps after "three", so "four" opens a row at offset 6 of the newest piece. At
// 13 columns, "one two three" spans both pieces, so it is anchored in the older piece and dims
// "one two " with the separating space.
TEST(FloatingCaptionFlowTest, RowsDimExactlyTheOlderPieces) {
    const LineBreakTypesetter typesetter = LineBreakTypesetter::withFixedAdvance(kAdvance);
    const Flow::Lane twoPieces = lane({"one two", "three four five"});
    const Uuid older = twoPieces.pieces()[0].id;
    const Uuid newest = twoPieces.pieces()[1].id;
    struct Case {
        int columns;
        std::vector<Flow::Row> expected;
    };
    const Case cases[] = {
        // Rows entirely in the older piece are dimmed entirely, rows in the newest not at all.
        {9, {{{older, 0}, "one two", "one two"}, {{newest, 0}, "three", ""}, {{newest, 6}, "four five", ""}}},
        // A row across the boundary dims up to where the newest piece begins.
        {13, {{{older, 0}, "one two three", "one two "}, {{newest, 6}, "four five", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(twoPieces.rows(twoPieces.text(), typesetter, widthFor(c.columns), kMarker), c.expected) << c.columns;

    // Rows of the part revealed so far still refer to the lane's pieces.
    const std::vector<Flow::Row> revealed = twoPieces.rows("one two", typesetter, widthFor(5), kMarker);
    EXPECT_EQ(revealed, (std::vector<Flow::Row>{{{older, 0}, "one", "one"}, {{older, 4}, "two", "two"}}));

    // A truncated character from the recogniser is one replacement character,
    // and the dimming still stops where the newest piece begins.
    const Flow::Lane malformed = lane({"ab\xE2\x82", "cd"});
    const auto malformedRows = malformed.rows(malformed.text(), typesetter, widthFor(20), kMarker);
    ASSERT_EQ(malformedRows.size(), 1u);
    // The dimmed prefix is the older piece with its bad bytes shown as U+FFFD, plus the space
    // before "cd".
    EXPECT_EQ(malformedRows[0].dimmedPrefix, "ab\uFFFD ");

    // An empty revealed text, or a lane with no pieces, yields no rows.
    EXPECT_TRUE(twoPieces.rows("", typesetter, widthFor(9), kMarker).empty());
    EXPECT_TRUE(Flow::Lane().rows("text", typesetter, widthFor(9), kMarker).empty());
}

// The row IDs (piece id, offset) of earlier rows do not move when later text is appended to the
// newest piece. Every old row but the last stays identical, and the last may gain words before it
// wraps.
TEST(FloatingCaptionFlowTest, RowIdsStayWhileTheNewestPieceGrows) {
    const LineBreakTypesetter typesetter = LineBreakTypesetter::withFixedAdvance(kAdvance);
    std::vector<Flow::Piece> pieces{{Uuid::random(), "We met in the spring and talked", std::nullopt},
                                    {Uuid::random(), "about the", std::nullopt}};
    const Flow::Lane before(kEnglish, pieces);
    pieces[1].text = "about the garden and what it should become next year";
    // Same piece ids, only the newest text longer, as when the recogniser revises the current
    // line.
    const Flow::Lane after(kEnglish, pieces);

    const auto oldRows = before.rows(before.text(), typesetter, widthFor(12), kMarker);
    const auto newRows = after.rows(after.text(), typesetter, widthFor(12), kMarker);
    ASSERT_GT(newRows.size(), oldRows.size());
    for (std::size_t i = 0; i < oldRows.size(); ++i) EXPECT_EQ(newRows[i].id, oldRows[i].id) << i;
    for (std::size_t i = 0; i + 1 < oldRows.size(); ++i) EXPECT_EQ(newRows[i], oldRows[i]) << i;
}

TEST(FloatingCaptionFlowTest, AWordWiderThanThePanelStillMakesProgress) {
    const LineBreakTypesetter typesetter = LineBreakTypesetter::withFixedAdvance(kAdvance);
    const Flow::Lane word = lane({"Supercalifragilistic"});
    std::vector<std::string> rowTexts;
    // At 8 columns, the 20-letter word has no break point, so it is cut every eight characters: 8,
    // 8, then 4.
    for (const auto& row : word.rows(word.text(), typesetter, widthFor(8), kMarker)) rowTexts.push_back(row.text);
    EXPECT_EQ(rowTexts, (std::vector<std::string>{"Supercal", "ifragili", "stic"}));

    // Narrower than one character: one whole character per row, never a
    // letter without its accent or half an emoji.
    const Flow::Lane mixed = lane({"e\u0301\U0001F44D\U0001F3FD\U0001F469\u200D\U0001F467x"});
    // A width of 1 point is less than the 20-point marker alone, yet each row still takes one
    // whole grapheme cluster.
    const auto rows = mixed.rows(mixed.text(), typesetter, 1, kMarker);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> expected{"e\u0301", "\U0001F44D\U0001F3FD", "\U0001F469\u200D\U0001F467", "x"};
    // Offsets are UTF-16 units within the piece: e plus its accent is 2, the toned thumb is 4
    // (giving 6), and woman, ZWJ and girl are 5 (giving 11).
    const std::vector<std::size_t> offsets{0, 2, 6, 11};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].text, expected[i]) << i;
        EXPECT_EQ(rows[i].id.offset, offsets[i]) << i;
    }
}

TEST(FloatingCaptionFlowTest, JapaneseRowsBreakBetweenCharacters) {
    const LineBreakTypesetter typesetter = LineBreakTypesetter::withFixedAdvance(kAdvance);
    // The two pieces join with no space, so the first four-column row takes three characters from
    // the first piece and one from the second.
    const Flow::Lane japanese =
        lane({"\u4ECA\u65E5\u306F", "\u6674\u308C\u3067\u3059"}, CaptionLanguage(CaptionLanguage::japanese).title());
    ASSERT_EQ(japanese.text(), "\u4ECA\u65E5\u306F\u6674\u308C\u3067\u3059");
    const auto rows = japanese.rows(japanese.text(), typesetter, widthFor(4), kMarker);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "\u4ECA\u65E5\u306F\u6674");
    EXPECT_EQ(rows[0].dimmedPrefix, "\u4ECA\u65E5\u306F");
    // The second row begins at offset 1 of the second piece, because its first character already
    // ended the first row.
    EXPECT_EQ(rows[1].id, (Flow::Row::ID{japanese.pieces()[1].id, 1}));
    EXPECT_EQ(rows[1].dimmedPrefix, "");
}

}  // namespace
}  // namespace ondine
