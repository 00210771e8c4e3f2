/*
 * Checks how ConversationSummary picks highlights, action items and questions from caption lines,
 * how it renders them as grouped plain text and how it saves that text. Small helpers build
 * finished or unfinished CaptionLines. A table of parameterized cases compares the reading text of
 * each group against expected lists. Separate tests cover bucketed highlight scoring, the text
 * layout with originals beneath translations, the empty summary, and writing to disk with an error
 * message on failure.
 */
#include "ledger/ConversationSummary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ondine {
namespace {

// A finished line; with a translation, the translation is finished too.
CaptionLine said(std::string original, std::string translated = "", std::string spokenLabel = "Spanish") {
    CaptionLine line;
    line.id = Uuid::random();
    line.original = std::move(original);
    line.translated = std::move(translated);
    line.spokenLabel = std::move(spokenLabel);
    line.targetLabel = "English";
    line.isFinal = true;
    // A translation counts as finished only when one exists, so a line made with no translation is
    // a finished but untranslated line.
    line.translationFinal = !line.translated.empty();
    // Every helper line gets the same 0–1 ms span, so no case here depends on timing.
    line.startMilliseconds = 0;
    line.endMilliseconds = 1;
    return line;
}

// Reuses said and then clears both final flags. The UnfinishedLinesNeverCount case expects such
// lines to join no group.
CaptionLine partial(std::string original, std::string translated = "") {
    CaptionLine line = said(std::move(original), std::move(translated));
    line.isFinal = false;
    line.translationFinal = false;
    return line;
}

// Maps lines through readingText so expectations can be plain strings. The cases show that the
// translation is read when present and the original otherwise, e.g. "Lo mandas"/"Will you send
// it?" is read as "Will you send it?".
std::vector<std::string> readingTexts(const std::vector<CaptionLine>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(ConversationSummary::readingText(line));
    return texts;
}

// One finished Spanish line of 'x' characters per requested length, for tests where only length
// matters.
std::vector<CaptionLine> statementsOfLengths(std::initializer_list<std::size_t> lengths) {
    std::vector<CaptionLine> lines;
    for (std::size_t length : lengths) lines.push_back(said(std::string(length, 'x')));
    return lines;
}

// One table row: the input lines and the expected reading texts of each group, in order.
struct SelectionCase {
    std::string name;
    std::vector<CaptionLine> lines;
    std::vector<std::string> highlights;
    std::vector<std::string> actions;
    std::vector<std::string> questions;
};

// Each row pins one selection rule through its expectations. Unfinished lines are dropped. Repeats
// that differ only in case and punctuation count once per spoken label. A question mark in either
// text makes a question and beats an action opening. An action opening followed by a combining
// mark does not count. Only the latest two actions and questions stay. Acknowledgements appear,
// first one only, when nothing else would.
std::vector<SelectionCase> selectionCases() {
    const std::string decomposedVietnamese = "to\u0302i se\u0303 g\u1ecdi l\u1ea1i";  // "tôi sẽ gọi lại", decomposed
    return {
        {"UnfinishedLinesNeverCount",
         {partial("¿Vienes?"), partial("Voy a llamar"), partial("El presupuesto es de 40 mil")},
         {}, {}, {}},
        {"RepeatsCountOnceWithinASpokenLanguage",
         {said("Hello, world!"), said("hello world"), said("Hello world", "", "English")},
         {"Hello, world!", "Hello world"}, {}, {}},
        {"QuestionMarkInTranslationOrOriginal",
         {said("Lo mandas", "Will you send it?"), said("¿Vienes?", "You are coming.")},
         {}, {}, {"Will you send it?", "You are coming."}},
        {"FullWidthQuestionMark", {said("\u3044\u3044\u3067\u3059\u304B\uFF1F")}, {}, {},
         {"\u3044\u3044\u3067\u3059\u304B\uFF1F"}},
        {"ActionOpenings",
         {said("  I\u2019ll send the report"), said("Please send"), said("\u6211\u4F1A\u53BB")},
         {"Please send"}, {"  I\u2019ll send the report", "\u6211\u4F1A\u53BB"}, {}},
        {"ActionOpeningsInAnySpellingOrInTheOriginal",
         {said(decomposedVietnamese), said("Voy a casa", "I am going home"), said("Let's")},
         {"Let's"}, {decomposedVietnamese, "I am going home"}, {}},
        {"ActionOpeningMustEndAtACharacterBoundary", {said("vou \u0301mais")}, {"vou \u0301mais"}, {}, {}},
        {"QuestionWinsOverAction", {said("Let's meet at noon?")}, {}, {}, {"Let's meet at noon?"}},
        {"OnlyTheLatestTwoActionsAndQuestions",
         {said("We need to a"), said("Is it b?"), said("We need to c"), said("Is it d?"), said("We need to e"),
          said("Is it f?"), said("one"), said("two"), said("three")},
         {"one", "three"}, {"We need to c", "We need to e"}, {"Is it d?", "Is it f?"}},
        {"AcknowledgementsAloneStillShowTheFirst", {said("OK."), said("Thanks!"), said("Sí")}, {"OK."}, {}, {}},
        {"AcknowledgementsGiveWayToAQuestion", {said("OK."), said("Thanks!"), said("¿Y ahora?")}, {}, {},
         {"¿Y ahora?"}},
        {"AcknowledgementIsJudgedByReadingText", {said("Gracias", "Thank you!"), said("Vale", "Fine by me")},
         {"Fine by me"}, {}, {}},
    };
}

// Stateless fixture; GetParam supplies the row.
class SummarySelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(SummarySelectionTest, ChoosesTheseLines) {
    const SelectionCase& c = GetParam();
    // One summary is built per row and all three groups are checked against it.
    const ConversationSummary summary(c.lines);
    EXPECT_EQ(readingTexts(summary.highlights()), c.highlights);
    EXPECT_EQ(readingTexts(summary.actions()), c.actions);
    EXPECT_EQ(readingTexts(summary.questions()), c.questions);
}

// The row name becomes the test name, so names must stay unique and made of letters, digits or
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, SummarySelectionTest, testing::ValuesIn(selectionCases()),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(ConversationSummaryTest, SpreadsHighlightsOverBucketsOfCandidates) {
    // Ten candidates make four buckets: 0–1, 2–4, 5–6, 7–9; the longest of each wins.
    const ConversationSummary summary(statementsOfLengths({10, 20, 22, 12, 25, 30, 11, 13, 14, 16}));
    // All texts are 'x', so byte size equals character count here.
    std::vector<std::size_t> lengths;
    for (const auto& line : summary.highlights()) lengths.push_back(line.original.size());
    // Bucket winners: 20 from {10, 20}, 25 from {22, 12, 25}, 30 from {30, 11}, 16 from {13, 14,
    // 16}.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{20, 25, 30, 16}));
}

TEST(ConversationSummaryTest, ScoresCharactersUpToNinetyAndNumbers) {
    // Eight candidates make four buckets of two, so each pair below is one
    // contest; the conversations take pairs 0–3 and 1–4.
    const std::vector<std::pair<std::vector<std::string>, std::string>> pairs{
        {{"See you all tomorrow", "Meet at 5"}, "Meet at 5"},                         // 20 < 9 + 18
        {{std::string(200, 'a'), std::string(95, 'b')}, std::string(200, 'a')},         // both 90; earlier wins
        {{"\u00F1\u00F1\u00F1\u00F1\u00F1\u00F1", "abcdefg"}, "abcdefg"},               // characters, not bytes
        {{"Son las \u0663", "Son las tres en punto"}, "Son las \u0663"},              // any script's digits
        {{"e\u0301e\u0301e\u0301e\u0301", "abcde"}, "abcde"},                           // a letter and its accent are one
    };
    // Two conversations of four pairs each. Pairs 1–3 are contested in both, at different bucket
    // positions, while pair 0 appears only in the first and pair 4 only in the second.
    for (std::size_t first : {0u, 1u}) {
        std::vector<CaptionLine> lines;
        std::vector<std::string> winners;
        // Both texts of a pair go in, in order, giving eight lines and one expected winner per
        // pair.
        for (std::size_t p = first; p < first + 4; ++p) {
            for (const auto& text : pairs[p].first) lines.push_back(said(text));
            winners.push_back(pairs[p].second);
        }
        EXPECT_EQ(readingTexts(ConversationSummary(lines).highlights()), winners);
    }
}

TEST(ConversationSummaryTest, PlainTextListsTheGroupsWithTheSpokenWordsBeneath) {
    // The translation differs from the original only in punctuation and case; the expected text
    // shows "Taxi." with no original line beneath it.
    CaptionLine sameWords = said("¡Taxi!", "Taxi.");
    CaptionLine alreadyEnglish = said("Is the budget final?", "Is the budget final?", "English");
    // With sourceMatchesTarget set, this question is listed once, with no second line.
    alreadyEnglish.sourceMatchesTarget = true;
    // The draft repeats an earlier question with an unfinished translation; the expected text has
    // no entry for it.
    CaptionLine draft = said("¿Podemos vernos el viernes?", "Can we meet");
    draft.translationFinal = false;
    const ConversationSummary summary(std::vector<CaptionLine>{
        said("El presupuesto es de 40 mil este año", "The budget is 40 thousand this year"),
        said("Mando las diapositivas mañana", "I'll send the slides tomorrow"),
        said("¿Podemos vernos el viernes?", "Can we meet on Friday?"), sameWords, alreadyEnglish, draft});

    // Layout: a group title, a bullet with the reading text for each line, the original indented
    // two spaces beneath when shown, an empty line between groups, and no final newline.
    EXPECT_EQ(summary.plainText(),
              "Highlights\n"
              "\u2022 The budget is 40 thousand this year\n"
              "  El presupuesto es de 40 mil este año\n"
              "\u2022 Taxi.\n"
              "\n"
              "Action items\n"
              "\u2022 I'll send the slides tomorrow\n"
              "  Mando las diapositivas mañana\n"
              "\n"
              "Questions\n"
              "\u2022 Can we meet on Friday?\n"
              "  ¿Podemos vernos el viernes?\n"
              "\u2022 Is the budget final?");
}

TEST(ConversationSummaryTest, EmptySummaryHasNoGroupsAndNoText) {
    // An unfinished line, a blank line and a punctuation-only line together produce no groups at
    // all.
    const ConversationSummary summary(std::vector<CaptionLine>{partial("Hola"), said("  "), said("...")});
    EXPECT_TRUE(summary.empty());
    EXPECT_TRUE(summary.groups().empty());
    EXPECT_EQ(summary.plainText(), "");
}

TEST(ConversationSummaryTest, SavesItsPlainText) {
    std::string folder = (std::filesystem::temp_directory_path() / "ondine-summary-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place inside folder's buffer, so folder then names the
    // created directory.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const auto path = std::filesystem::path(folder) / ConversationSummary::kProposedFileName;
    const ConversationSummary summary(std::vector<CaptionLine>{said("¿Vienes?", "Are you coming?")});

    // save returns nullopt on success and an error message otherwise.
    EXPECT_EQ(summary.save(path), std::nullopt);
    // Binary mode, so the bytes compared are exactly the bytes written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "Questions\n\u2022 Are you coming?\n  ¿Vienes?");

    // A missing parent directory must fail, with the system's error text in the message.
    const auto failure = summary.save(std::filesystem::path(folder) / "missing" / "s.txt");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("No such file or directory"), std::string::npos) << *failure;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ondine
