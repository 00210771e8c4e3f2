/*
 * Exercises how CaptionLedger builds lines. It covers how receive turns recogniser results into a
 * current line and archives it into the history, and how lines are timed from audio ranges or from
 * a clock. It also covers how apply, previewEnglish and recordTranslationFailure attach
 * translations and failures to the right line, and how beginning and finishing a capture and the
 * history limit reshape the lines. The fixture reads time from a ManualQueue that moves only when
 * a test advances it, so every millisecond value in the expectations is exact. Cases that need
 * another clock or a clean state build a fresh ledger each.
 */
#include "ledger/CaptionLedger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MainQueue.h"

using namespace std::chrono_literals;

namespace ondine {
namespace {

using Range = CaptionLedger::AudioRange;
using Options = CaptionLedger::ReceiveOptions;

// Lines said through the fixture are Spanish subtitled into English unless a case passes its own
// language pair.
constexpr CaptionLanguage kSpanish = CaptionLanguage::spanish;
constexpr CaptionLanguage kEnglish = CaptionLanguage::english;

// A conversation from Spanish into English on a virtual clock.
class CaptionLedgerTest : public ::testing::Test {
protected:
    // Returns the line that receive produced, or nullopt when the result was ignored.
    std::optional<CaptionLine> say(std::string_view text, bool isFinal, Options options = {}) {
        return ledger.receive(text, isFinal, kSpanish, kEnglish, options);
    }
    // A final line with its own utterance id and audio range, left current.
    Uuid sayFinal(std::string_view text, Range range) {
        // The random id keeps this line apart from the next result, which therefore archives it.
        const Uuid id = Uuid::random();
        say(text, true, {.audioRange = range, .utteranceID = id});
        return id;
    }
    // Originals of the archived lines, oldest first.
    std::vector<std::string> historyTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : ledger.history()) texts.push_back(line.original);
        return texts;
    }

    // Declared before ledger so it is constructed first; the ledger's clock reads it through this.
    ManualQueue queue;
    CaptionLedger ledger{[this] { return queue.nowSeconds(); }};
};

// --- receive -----------------------------------------------------------------

TEST_F(CaptionLedgerTest, BlankResultsChangeNothing) {
    const Uuid id = Uuid::random();
    // This partial sets the current audio range to 0–400, the baseline that each blank result must
    // leave unchanged.
    say("Hola", false, {.audioRange = Range{0, 400}, .utteranceID = id});
    const auto before = ledger.lines();
    // An empty string, spaces, and a mix of newline, tab, space and ideographic space all count as
    // blank. Even as final results with a new id, they neither archive the current line nor widen
    // its range.
    for (const char* blank : {"", "   ", "\n\t \u3000"}) {
        EXPECT_EQ(say(blank, true, {.audioRange = Range{0, 900}, .utteranceID = Uuid::random()}), std::nullopt);
        EXPECT_EQ(ledger.lines(), before);
        EXPECT_EQ(ledger.currentAudioRange(), (Range{0, 400}));
    }
}

TEST_F(CaptionLedgerTest, ResultsOfOneUtteranceReplaceTheCurrentLineInPlace) {
    const Uuid first = Uuid::random();
    queue.advance(2s);
    // With no audio range, a partial heard at 2 s starts at 2000 ms.
    say("  Hola\n", false, {.utteranceID = first});
    ledger.assignDetectedSpeaker(1, first);
    queue.advance(1s);
    // The same utterance id replaces the line in place: its id, start and detected speaker carry
    // over, while its end follows the clock to 3000 ms.
    const auto replaced = say("Hola a todos", false, {.utteranceID = first});

    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->id, first);
    EXPECT_EQ(replaced->original, "Hola a todos");
    EXPECT_EQ(replaced->startMilliseconds, 2000);
    EXPECT_EQ(replaced->endMilliseconds, 3000);
    ASSERT_TRUE(replaced->speaker);
    EXPECT_EQ(replaced->speaker->cluster, 1);
    EXPECT_TRUE(ledger.history().empty());
    EXPECT_EQ(ledger.current(), replaced);

    const Uuid second = Uuid::random();
    // A new id archives the first line, and the new line starts without a speaker.
    const auto next = say("Adiós", false, {.utteranceID = second});
    EXPECT_EQ(next->id, second);
    EXPECT_FALSE(next->speaker);
    EXPECT_EQ(historyTexts(), std::vector<std::string>{"Hola a todos"});
}

TEST_F(CaptionLedgerTest, WithoutUtteranceIdsOnlyAFinalLineIsArchivedByTheNextResult) {
    struct Case {
        bool firstFinal;
        bool secondFinal;
        bool archived;
    };
    // Without ids, a partial first line is replaced by whatever comes next, so the second result
    // keeps its id. A final first line is archived instead, and the second result gets a new id.
    for (const Case c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, true},
                         Case{true, true, true}}) {
        CaptionLedger fresh([] { return 0.0; });
        const auto first = fresh.receive("uno", c.firstFinal, kSpanish, kEnglish);
        const auto second = fresh.receive("uno dos", c.secondFinal, kSpanish, kEnglish);
        SCOPED_TRACE(testing::Message() << c.firstFinal << c.secondFinal);
        EXPECT_EQ(fresh.history().size(), c.archived ? 1u : 0u);
        EXPECT_EQ(second->id == first->id, !c.archived);
        EXPECT_EQ(fresh.current()->original, "uno dos");
    }
}

TEST_F(CaptionLedgerTest, LinesWithoutAudioTimesAreTimedByTheClock) {
    struct Case {
        std::optional<std::int64_t> lastEnd;  // of a history line
        std::chrono::milliseconds now;
        bool isFinal;
        std::int64_t start;
        std::int64_t end;
    };
    // The table encodes these rules. A final line starts one second before now, but not below
    // zero, and ends now. A partial line starts now and ends one millisecond later. Either start
    // is raised to the end of the last history line, and the end stays at least one millisecond
    // after the start. For example, lastEnd 6000 with now at 5000 gives start 6000 and end 6001.
    const Case cases[] = {
        {std::nullopt, 5000ms, true, 4000, 5000},  // a final phrase began about a second ago
        {std::nullopt, 300ms, true, 0, 300},
        {std::nullopt, 2000ms, false, 2000, 2001},
        {4500, 5000ms, true, 4500, 5000},  // but never before the previous line ended
        {6000, 5000ms, true, 6000, 6001},
        {6000, 5000ms, false, 6000, 6001},
    };
    for (const auto& c : cases) {
        ManualQueue clock;
        CaptionLedger fresh([&clock] { return clock.nowSeconds(); });
        if (c.lastEnd) {
            // The earlier line's audio range ends at lastEnd, and archiving it puts it into the
            // history that the new line is checked against.
            fresh.receive("antes", true, kSpanish, kEnglish, {.audioRange = Range{0, *c.lastEnd}});
            fresh.archiveCurrent();
        }
        clock.advance(c.now);
        const auto line = fresh.receive("Hola", c.isFinal, kSpanish, kEnglish);
        SCOPED_TRACE(testing::Message() << c.now.count() << (c.isFinal ? " final" : " partial"));
        EXPECT_EQ(line->startMilliseconds, c.start);
        EXPECT_EQ(line->endMilliseconds, c.end);
    }

    // A later version of the phrase keeps its start and grows its end.
    queue.advance(2s);
    say("Hola", false);
    queue.advance(1500ms);
    // The 2000 ms start is kept, and the end moves to now: 2000 + 1500 = 3500.
    const auto grown = say("Hola a todos", false);
    EXPECT_EQ(grown->startMilliseconds, 2000);
    EXPECT_EQ(grown->endMilliseconds, 3500);
}

TEST_F(CaptionLedgerTest, ClockTimesRoundHalvesUp) {
    double seconds = 0;
    CaptionLedger fresh([&seconds] { return seconds; });
    seconds = 0.0625;  // 62.5 ms, exactly representable
    // 62.5 ms rounds to 63, not to the even 62.
    EXPECT_EQ(fresh.receive("Hola", false, kSpanish, kEnglish)->startMilliseconds, 63);
}

TEST_F(CaptionLedgerTest, AudioRangesGrowTheCurrentLineAndNeverOverlapTheHistory) {
    // The history line ends at 1000 ms.
    sayFinal("antes", Range{0, 1000});
    const Uuid id = Uuid::random();
    struct Step {
        std::optional<Range> reported;
        Range expected;
    };
    const Step steps[] = {
        {Range{800, 1500}, Range{1000, 1500}},   // archives "antes": starts where it ended
        {Range{1200, 1400}, Range{1000, 1500}},  // never shrinks
        {Range{1300, 2100}, Range{1000, 2100}},
        {std::nullopt, Range{1000, 2100}},
    };
    for (const auto& step : steps) {
        const auto line = say("Hola", false, {.audioRange = step.reported, .utteranceID = id});
        EXPECT_EQ(ledger.currentAudioRange(), step.expected);
        EXPECT_EQ(line->startMilliseconds, step.expected.lowerBound);
        EXPECT_EQ(line->endMilliseconds, step.expected.upperBound);
    }

    // An empty range still yields a line of at least one millisecond.
    const auto next = say("Adiós", true, {.audioRange = Range{2500, 2500}, .utteranceID = Uuid::random()});
    // 2500 lies past the 2100 ms end of the archived line, so no raise applies.
    EXPECT_EQ(next->startMilliseconds, 2500);
    EXPECT_EQ(next->endMilliseconds, 2501);
}

TEST_F(CaptionLedgerTest, DecidesWhetherAResultIsAlreadyInTheSubtitleLanguage) {
    struct Case {
        CaptionLanguage spoken;
        CaptionLanguage target;
        Options options;
        bool isFinal;
        bool matches;
        const char* label;
    };
    // sourceMatchesTarget defaults to whether the spoken language equals the target,
    // recognizedTarget turns it on, and an explicit sourceMatchesTarget overrides both.
    // spokenLabel names the target when the line counts as matching and the spoken language
    // otherwise, but an explicit sourceLabel wins. A matching line copies its text as the
    // translation, and that translation is final only when the line is.
    const Case cases[] = {
        {kSpanish, kEnglish, {}, true, false, "Spanish"},
        {kEnglish, kEnglish, {}, true, true, "English"},
        {kEnglish, kEnglish, {}, false, true, "English"},
        {kSpanish, kEnglish, {.recognizedTarget = true}, true, true, "English"},
        {kSpanish, kEnglish, {.sourceMatchesTarget = true}, false, true, "English"},
        {kEnglish, kEnglish, {.sourceMatchesTarget = false}, true, false, "English"},
        {kSpanish, kEnglish, {.recognizedTarget = true, .sourceMatchesTarget = false}, true, false, "Spanish"},
        {kSpanish, kEnglish, {.sourceLabel = "Catalan"}, true, false, "Catalan"},
        {kSpanish, kEnglish, {.recognizedTarget = true, .sourceLabel = "Unknown"}, true, true, "Unknown"},
    };
    for (const auto& c : cases) {
        CaptionLedger fresh([] { return 0.0; });
        const auto line = fresh.receive("Good day", c.isFinal, c.spoken, c.target, c.options);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(line->sourceMatchesTarget, c.matches);
        EXPECT_EQ(line->spokenLabel, c.label);
        EXPECT_EQ(line->targetLabel, "English");
        EXPECT_EQ(line->translated, c.matches ? "Good day" : "");
        EXPECT_EQ(line->translationFinal, c.matches && c.isFinal);
    }
}

TEST_F(CaptionLedgerTest, CarriesATranslationWhileTheTextGrowsAtAWordBoundary) {
    struct Case {
        const char* translatedText;
        const char* grownText;
        bool carried;
    };
    // A translation is carried only when the grown text begins with the translated text, ignoring
    // case, and then goes on with something that ends a word. A space or a comma ends a word; a
    // letter or an apostrophe, straight or curly, does not. The last case fails because the text
    // no longer begins with the old one.
    const Case cases[] = {
        {"Good morning", "Good morning everyone", true},
        {"Good morning", "good morning, everyone", true},
        {"Good morning", "Good morningtide", false},  // the match ends inside a word
        {"don", "don't", false},                      // the apostrophe continues the word
        {"don", "don\u2019t know", false},
        {"Good morning", "Good evening", false},
    };
    for (const auto& c : cases) {
        CaptionLedger fresh([] { return 0.0; });
        const Uuid id = Uuid::random();
        // Here the translation runs from English into Spanish, the reverse of the fixture.
        fresh.receive(c.translatedText, false, kEnglish, CaptionLanguage::spanish, {.utteranceID = id});
        // A draft translation of the whole current text, which the ledger records as
        // translatedSource.
        fresh.apply("Buenos días", c.translatedText, id, true);
        const auto grown = fresh.receive(c.grownText, false, kEnglish, kSpanish, {.utteranceID = id});
        SCOPED_TRACE(c.grownText);
        EXPECT_EQ(grown->translated, c.carried ? "Buenos días" : "");
        EXPECT_EQ(fresh.translatedSource().has_value(), c.carried);
        // Either way the last translation stays visible until a new one arrives.
        EXPECT_EQ(grown->displayTranslation(), "Buenos días");
    }

    // A result under another language label starts afresh.
    const Uuid id = Uuid::random();
    say("Buenos días", false, {.utteranceID = id});
    ledger.apply("Good morning", "Buenos días", id, true);
    // The utterance is the same and the text grows at a word boundary, yet the new source label
    // clears both the translation and the kept preview.
    const auto relabelled = say("Buenos días a todos", false, {.sourceLabel = "Catalan", .utteranceID = id});
    EXPECT_EQ(relabelled->translated, "");
    EXPECT_EQ(relabelled->previousPreview, "");
    EXPECT_FALSE(ledger.translatedSource());
}

TEST_F(CaptionLedgerTest, ATranslationFailureStaysOnlyWhileTheTextIsUnchanged) {
    const Uuid id = Uuid::random();
    say("Hola", true, {.utteranceID = id});
    // Recorded because the line is final and the failure names its current text.
    ledger.recordTranslationFailure("The translation failed.", "Hola", id);
    EXPECT_EQ(ledger.current()->translationIssue, "The translation failed.");

    // An identical final result keeps the issue; a changed text drops it.
    EXPECT_EQ(say("Hola", true, {.utteranceID = id})->translationIssue, "The translation failed.");
    EXPECT_EQ(say("Hola amigos", true, {.utteranceID = id})->translationIssue, std::nullopt);
}

// --- apply -------------------------------------------------------------------

TEST_F(CaptionLedgerTest, DraftTranslationsNeverShrinkWhatIsShown) {
    struct Case {
        const char* translation;
        bool isDraft;
        bool shown;
    };
    // Compared with the shown draft "Good morning to all of you", which has 26 characters. "Good"
    // has 4, under half of 26, so it is refused. "Hello to everyone here" has 22 and is not
    // contained in the shown draft, so it replaces it.
    const Case cases[] = {
        {"Good", true, false},                 // less than half as long
        {"morning to all", true, false},       // already contained
        {"GOOD MORNING TO ALL", true, false},  // contained, ignoring case
        {"Hello to everyone here", true, true},
        {"Good morning to all of you, friends", true, true},
        {"Hi", false, true},  // a translation of the whole text always replaces a draft
    };
    for (const auto& c : cases) {
        CaptionLedger fresh([] { return 0.0; });
        const Uuid id = Uuid::random();
        fresh.receive("Buenos días a todos", false, kSpanish, kEnglish, {.utteranceID = id});
        fresh.apply("Good morning to all of you", "Buenos días a todos", id, true);
        fresh.apply(c.translation, "Buenos días a todos", id, c.isDraft);
        SCOPED_TRACE(c.translation);
        EXPECT_EQ(fresh.current()->translated, c.shown ? c.translation : "Good morning to all of you");
        EXPECT_FALSE(fresh.current()->translationFinal);  // the line itself is not final yet
    }
}

TEST_F(CaptionLedgerTest, TranslationsOfAnOlderTextAreShownOnlyWhileNothingNewerIs) {
    struct Case {
        const char* lineText;
        bool lineFinal;
        const char* alreadyTranslated;  // source of a translation applied before, if any
        const char* original;
        bool shown;
    };
    // A translation of an older text is shown only if three things hold: that text is a prefix of
    // the line's text ending at a word boundary, the line is not final, and no translation of a
    // longer source is already shown. "Buenos" gives way because "Buenos días" is longer.
    const Case cases[] = {
        {"Buenos días a todos", false, nullptr, "Buenos días", true},
        {"Buenos días a todos", false, nullptr, "Buenas noches", false},  // the recogniser revised the start
        {"Buenos días a todos", false, nullptr, "Buenos dí", false},      // ends inside a word
        {"Buenos días a todos", true, nullptr, "Buenos días", false},     // the final text is being translated
        {"Buenos días a todos", false, "Buenos días a", "Buenos días", false},  // a longer one is shown
        {"Buenos días a todos", false, "Buenos", "Buenos días", true},
    };
    for (const auto& c : cases) {
        CaptionLedger fresh([] { return 0.0; });
        const Uuid id = Uuid::random();
        fresh.receive(c.lineText, c.lineFinal, kSpanish, kEnglish, {.utteranceID = id});
        if (c.alreadyTranslated) fresh.apply("Earlier words", c.alreadyTranslated, id, true);
        fresh.apply("Good morning", c.original, id, false);
        SCOPED_TRACE(c.original);
        EXPECT_EQ(fresh.current()->translated == "Good morning", c.shown);
        if (c.shown) {
            // translatedSource becomes the older text that was translated, not the line's current
            // text.
            EXPECT_EQ(fresh.translatedSource(), c.original);
            EXPECT_FALSE(fresh.current()->translationFinal);
        }
    }
}

TEST_F(CaptionLedgerTest, IgnoresTranslationsThatOnlyRepeatTheSource) {
    const Uuid id = Uuid::random();
    say("OK", false, {.utteranceID = id});
    // Each of these is blank or matches the source once case, punctuation and blanks are set
    // aside, so the ledger keeps neither a translation nor a translatedSource.
    for (const char* repeat : {"Ok.", "  ", "o-k!"}) ledger.apply(repeat, "OK", id, false);
    EXPECT_EQ(ledger.current()->translated, "");
    EXPECT_FALSE(ledger.translatedSource());

    // A line already in the subtitle language is never translated.
    const Uuid english = Uuid::random();
    // The line is marked as already in English, so its own text is its translation and the later
    // apply is ignored.
    say("Good morning", true, {.sourceMatchesTarget = true, .utteranceID = english});
    ledger.apply("Bonjour", "Good morning", english, false);
    EXPECT_EQ(ledger.current()->translated, "Good morning");
}

TEST_F(CaptionLedgerTest, TheTranslationOfTheFinalTextCompletesTheLine) {
    const Uuid id = Uuid::random();
    say("Hola", false, {.utteranceID = id});
    ledger.apply("Hello", "Hola", id, false);
    EXPECT_FALSE(ledger.current()->translationFinal);  // the text may still change

    say("Hola", true, {.utteranceID = id});
    // The failure is recorded here so that the final translation below can be seen clearing it.
    ledger.recordTranslationFailure("The translation failed.", "Hola", id);
    // This draft replaces the shown "Hello" because it is more than half as long and is not
    // contained in it.
    ledger.apply("Hi there you", "Hola", id, true);
    EXPECT_EQ(ledger.current()->translated, "Hi there you");
    EXPECT_FALSE(ledger.current()->translationFinal);  // a draft never completes a line
    // A non-draft translation of the final text completes the line, clears the failure and the
    // kept preview, and drops the draft marker from the target label.
    ledger.apply("Hello there", "Hola", id, false);
    const CaptionLine line = *ledger.current();
    EXPECT_EQ(line.translated, "Hello there");
    EXPECT_TRUE(line.translationFinal);
    EXPECT_EQ(line.translationIssue, std::nullopt);
    EXPECT_EQ(line.previousPreview, "");
    EXPECT_EQ(line.displayedTargetLabel(), "English");

    // Once the line is complete, later translations are ignored.
    ledger.apply("Howdy", "Hola", id, false);
    EXPECT_EQ(ledger.current()->translated, "Hello there");
}

TEST_F(CaptionLedgerTest, HistoryLinesTakeOnlyFinalTranslationsOfTheirOwnText) {
    const Uuid id = sayFinal("Hola", Range{0, 500});
    ledger.recordTranslationFailure("The translation failed.", "Hola", id);
    const Uuid now = Uuid::random();
    say("Buenos", false, {.utteranceID = now});
    ledger.apply("Good", "Buenos", now, true);

    ledger.apply("Hi", "Hola", id, true);        // draft
    ledger.apply("Hi", "Hola amigos", id, false);  // another text
    EXPECT_EQ(ledger.history()[0].translated, "");

    // A non-draft translation of the archived line's own text completes that line and clears its
    // failure, leaving the current line's translatedSource alone.
    ledger.apply("Hello", "Hola", id, false);
    const CaptionLine& line = ledger.history()[0];
    EXPECT_EQ(line.translated, "Hello");
    EXPECT_TRUE(line.translationFinal);
    EXPECT_EQ(line.translationIssue, std::nullopt);
    EXPECT_EQ(ledger.translatedSource(), "Buenos");  // belongs to the current line
}

TEST_F(CaptionLedgerTest, RecordsFailuresOnlyForTheFinalTextOfALine) {
    struct Case {
        bool isFinal;
        const char* failedOriginal;
        bool alreadyTranslated;
        bool inTargetLanguage;
        bool recorded;
    };
    // Each case runs on the current line and again after archiving it, with the same expectation.
    // A failure is recorded only for a final line whose text is the failed one and which has
    // neither a translation nor a source already in the target language.
    const Case cases[] = {
        {true, "Hola", false, false, true},
        {false, "Hola", false, false, false},         // still being recognised
        {true, "Hola amigos", false, false, false},  // the text has changed since
        {true, "Hola", true, false, false},
        {true, "Hola", false, true, false},
    };
    for (const auto& c : cases) {
        for (const bool archived : {false, true}) {
            CaptionLedger fresh([] { return 0.0; });
            const Uuid id = Uuid::random();
            fresh.receive("Hola", c.isFinal, kSpanish, kEnglish,
                          {.sourceMatchesTarget = c.inTargetLanguage, .utteranceID = id});
            if (c.alreadyTranslated) fresh.apply("Hello", "Hola", id, false);
            if (archived) fresh.archiveCurrent();
            fresh.recordTranslationFailure("The translation failed.", c.failedOriginal, id);
            SCOPED_TRACE(testing::Message() << c.failedOriginal << c.isFinal << archived);
            EXPECT_EQ(fresh.caption(id)->translationIssue.has_value(), c.recorded);
        }
    }
}

// --- previewEnglish, archiving, capture ----------------------------------------

TEST_F(CaptionLedgerTest, AnEnglishPreviewOpensALineThatTheSourceTextThenFills) {
    sayFinal("Antes", Range{0, 1000});
    const Uuid id = Uuid::random();
    // A preview with a new id archives "Antes" and opens an empty line. Its text is trimmed, and
    // its range start of 500 is raised to 1000, where "Antes" ended.
    ledger.previewEnglish("  Good morning ", id, "Spanish", Range{500, 1800});

    EXPECT_EQ(historyTexts(), std::vector<std::string>{"Antes"});
    CaptionLine preview = *ledger.current();
    EXPECT_EQ(preview.id, id);
    EXPECT_EQ(preview.original, "");
    EXPECT_EQ(preview.displayTranslation(), "Good morning");
    EXPECT_EQ(preview.displayedTargetLabel(), "English \u00B7 Draft");
    EXPECT_EQ(preview.spokenLabel, "Spanish");
    EXPECT_EQ(preview.startMilliseconds, 1000);
    EXPECT_EQ(preview.endMilliseconds, 1800);

    // The recogniser's result with the preview's id fills the same line and keeps the preview as
    // its displayed translation.
    const auto filled = say("Buenos días", false, {.audioRange = Range{1000, 1900}, .utteranceID = id});
    EXPECT_EQ(filled->original, "Buenos días");
    EXPECT_EQ(filled->displayTranslation(), "Good morning");
    EXPECT_EQ(filled->startMilliseconds, 1000);
    EXPECT_EQ(filled->endMilliseconds, 1900);
}

TEST_F(CaptionLedgerTest, AnEnglishPreviewReplacesOnlyWhatItImproves) {
    struct Case {
        const char* preview;
        bool shown;
    };
    // Against the 26-character draft, "Good" is under half as long and "morning to all" is
    // contained in it, so both are refused, as is a preview that only repeats the source. A
    // preview that is shown also takes over spokenLabel and clears translatedSource. None of these
    // cases archives the line, because the preview shares its id.
    const Case cases[] = {
        {"Good", false},                        // less than half as long
        {"morning to all", false},              // already contained
        {"Buenos dias, a todos!", false},       // says the same as the source
        {"Hi to all of you here", true},
        {"Hello to each and every one of you", true},
    };
    for (const auto& c : cases) {
        CaptionLedger fresh([] { return 0.0; });
        const Uuid id = Uuid::random();
        fresh.receive("Buenos días a todos", false, kSpanish, kEnglish, {.utteranceID = id});
        fresh.apply("Good morning to all of you", "Buenos días a todos", id, true);
        fresh.previewEnglish(c.preview, id, "Catalan", Range{0, 100});
        const CaptionLine& line = *fresh.current();
        SCOPED_TRACE(c.preview);
        EXPECT_EQ(line.displayTranslation(), c.shown ? c.preview : "Good morning to all of you");
        EXPECT_EQ(line.spokenLabel, c.shown ? "Catalan" : "Spanish");
        EXPECT_EQ(fresh.translatedSource().has_value(), !c.shown);
        EXPECT_TRUE(fresh.history().empty());
    }

    // Nothing replaces a finished translation.
    const Uuid id = Uuid::random();
    say("Hola", true, {.utteranceID = id});
    ledger.apply("Hello", "Hola", id, false);
    // The line is final and its translation complete, so even a longer preview is refused.
    ledger.previewEnglish("Hello there, friends", id, "Spanish", Range{0, 100});
    EXPECT_EQ(ledger.current()->displayTranslation(), "Hello");
}

TEST_F(CaptionLedgerTest, ALineWithOnlyAnEnglishPreviewIsNeverArchived) {
    sayFinal("Antes", Range{0, 1000});
    const Uuid id = Uuid::random();
    ledger.previewEnglish("Good morning", id, "Spanish", Range{1000, 1500});
    // A new id replaces a line that has no original text instead of archiving it, so the preview
    // line is gone.
    say("Otra cosa", true, {.utteranceID = Uuid::random()});
    EXPECT_EQ(historyTexts(), std::vector<std::string>{"Antes"});
    EXPECT_EQ(ledger.caption(id), std::nullopt);
}

TEST_F(CaptionLedgerTest, ArchivingDropsThePreviewAndForgetsTheCurrentLinesState) {
    const Uuid id = Uuid::random();
    say("Buenos días", false, {.audioRange = Range{0, 900}, .utteranceID = id});
    ledger.apply("Good morning", "Buenos días", id, true);
    say("Buenos días a todos", false, {.audioRange = Range{0, 1200}, .utteranceID = id});
    ASSERT_EQ(ledger.current()->previousPreview, "Good morning");

    ledger.archiveCurrent();
    EXPECT_FALSE(ledger.current());
    EXPECT_FALSE(ledger.translatedSource());
    EXPECT_FALSE(ledger.currentAudioRange());
    ASSERT_EQ(ledger.history().size(), 1u);
    EXPECT_EQ(ledger.history()[0].previousPreview, "");
    EXPECT_EQ(ledger.history()[0].translated, "Good morning");  // carried: the text grew at a word boundary

    ledger.archiveCurrent();  // nothing current: nothing happens
    EXPECT_EQ(ledger.history().size(), 1u);
}

TEST_F(CaptionLedgerTest, FinishingACaptureRestoresTheLastLineOverAPreviewWithoutText) {
    const Uuid before = sayFinal("Antes", Range{0, 1000});
    // The preview's new id archives "Antes". finishCapture then drops the textless preview and
    // moves "Antes" back from the history to be the current line.
    ledger.previewEnglish("Good morning", Uuid::random(), "Spanish", Range{1000, 1500});
    ledger.finishCapture();
    EXPECT_EQ(ledger.current()->id, before);
    EXPECT_TRUE(ledger.history().empty());
    EXPECT_FALSE(ledger.currentAudioRange());

    // A line with text stays current.
    ledger.finishCapture();
    EXPECT_EQ(ledger.current()->id, before);

    CaptionLedger onlyPreview([] { return 0.0; });
    // With no history line to restore, finishing leaves no lines at all.
    onlyPreview.previewEnglish("Good morning", Uuid::random(), "Spanish", Range{0, 500});
    onlyPreview.finishCapture();
    EXPECT_TRUE(onlyPreview.lines().empty());
}

TEST_F(CaptionLedgerTest, CaptionFindsTheCurrentLineFirstThenTheNewestInTheHistory) {
    const Uuid repeated = sayFinal("uno", Range{0, 100});
    sayFinal("dos", Range{100, 200});
    // "uno" is already archived; this preview and the final result after it reuse its id for a new
    // current line, "tres".
    ledger.previewEnglish("three", repeated, "Spanish", Range{200, 300});
    say("tres", true, {.utteranceID = repeated});
    EXPECT_EQ(ledger.caption(repeated)->original, "tres");

    sayFinal("cuatro", Range{300, 400});
    // After "tres" is archived too, the newest history line with that id wins over "uno".
    EXPECT_EQ(ledger.caption(repeated)->original, "tres");
    EXPECT_EQ(ledger.caption(Uuid::random()), std::nullopt);
}

TEST_F(CaptionLedgerTest, BeginningACaptureStartsAFreshConversation) {
    ledger.addParticipant("Ana");
    const Uuid line = sayFinal("Hola", Range{0, 500});
    ledger.assignDetectedSpeaker(1, line);
    ledger.assignDetectedSpeaker(2, sayFinal("Adiós", Range{500, 900}));
    // Participants are Ana, Speaker 1 for cluster 1 and Speaker 2 for cluster 2; removing Speaker
    // 2 records cluster 2.
    ledger.removeParticipant(ledger.participants().back().id);
    ASSERT_EQ(ledger.participants().size(), 2u);
    ASSERT_FALSE(ledger.removedClusters().empty());

    // While a line is still being built, nobody is kept.
    CaptionLedger copy = ledger;
    copy.beginCapture();
    EXPECT_TRUE(copy.participants().empty());

    ledger.archiveCurrent();
    queue.advance(30s);
    // After archiving, beginning a capture keeps only the hand-added Ana and empties the lines and
    // removedClusters. The clock's 30 s becomes the new start time, so a line heard right away
    // starts at 0 ms.
    ledger.beginCapture();
    ASSERT_EQ(ledger.participants().size(), 1u);
    EXPECT_EQ(ledger.participants()[0].name, "Ana");
    EXPECT_TRUE(ledger.lines().empty());
    EXPECT_TRUE(ledger.removedClusters().empty());
    EXPECT_EQ(ledger.startTime(), 30.0);
    EXPECT_EQ(say("Hola", false)->startMilliseconds, 0);
}

// --- history limit -----------------------------------------------------------

TEST(CaptionLedgerHistoryTest, KeepsTheNewest9999LinesAndReleasesDroppedOnesInBatches) {
    CaptionLedger ledger([] { return 0.0; });
    std::vector<Uuid> ids;
    // Each call adds one final line with its own id and archives it at once, so ids[k] is the id
    // of "línea k".
    auto archiveLine = [&] {
        ids.push_back(Uuid::random());
        ledger.receive("línea " + std::to_string(ids.size() - 1), true, kSpanish, kEnglish,
                       {.utteranceID = ids.back()});
        ledger.archiveCurrent();
    };
    for (int i = 0; i < 9'999; ++i) archiveLine();
    ASSERT_EQ(ledger.history().size(), 9'999u);
    EXPECT_EQ(ledger.history().front().original, "línea 0");

    archiveLine();  // the 10,000th line drops the first
    ASSERT_EQ(ledger.history().size(), 9'999u);
    EXPECT_EQ(ledger.history().front().original, "línea 1");
    EXPECT_EQ(ledger.caption(ids[0]), std::nullopt);

    // Dropping the oldest line leaves the others where they are.
    const CaptionLine* newest = &ledger.history().back();
    archiveLine();
    // The address is unchanged even though the line moved from index 9,998 to 9,997, so dropping a
    // line does not shift the remaining ones.
    EXPECT_EQ(&ledger.history()[9'997], newest);

    // Past the compaction after 1,024 dropped lines nothing is lost or reordered.
    while (ids.size() < 9'999 + 1'030) archiveLine();
    const auto history = ledger.history();
    ASSERT_EQ(history.size(), 9'999u);
    for (std::size_t i = 0; i < history.size(); ++i)
        ASSERT_EQ(history[i].id, ids[ids.size() - 9'999 + i]) << i;

    const Uuid oldest = history.front().id;
    // apply still reaches the oldest kept line after compaction.
    ledger.apply("Line", history.front().original, oldest, false);
    EXPECT_EQ(ledger.caption(oldest)->translated, "Line");

    // With a partial current line, rows() covers the 9,999 history lines plus the current one. Its
    // last row is the current line itself, at the same address, not a copy.
    ledger.receive("actual", false, kSpanish, kEnglish);
    const CaptionRows rows = ledger.rows();
    ASSERT_EQ(rows.size(), 10'000u);
    EXPECT_EQ(rows[0].id, oldest);
    EXPECT_EQ(&rows[9'999], &*ledger.current());
    EXPECT_EQ(ledger.lines().size(), 10'000u);
    EXPECT_EQ(ledger.lines().back().original, "actual");
}

}  // namespace
}  // namespace ondine
