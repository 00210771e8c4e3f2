/*
 * Checks FloatingSubtitles, the model behind the floating panel. It reads the conversation through
 * a provider closure that returns the history and a pointer to the current line. It keeps the
 * followed line on screen for a hold time that runs on a ManualQueue, and it reports each change
 * through a handler. The fixture acts as the controller: `setCurrent` and `advanceLine` change the
 * conversation and then call `refresh()`. `queue.advance` moves time forward so a test can see
 * when a hold expires. The tests cover hold lengths and restarts, how an expired line keeps later
 * lines out of the flow, the status text, appearance clamping, and where the marker and the
 * resting cat appear.
 */
#include "ui/FloatingSubtitles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/Task.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;

const std::string kSpanish = "Spanish";
const std::string kEnglish = "English";

// A Spanish caption translated into English, spoken from `start` to `end` seconds.
CaptionLine line(std::string original, std::string translated, double start, double end, bool isFinal = true,
                 bool translationFinal = true, const std::string& spoken = kSpanish,
                 const std::string& target = kEnglish) {
    CaptionLine caption;
    caption.id = Uuid::random();
    caption.original = std::move(original);
    caption.translated = std::move(translated);
    caption.spokenLabel = spoken;
    caption.targetLabel = target;
    caption.isFinal = isFinal;
    caption.translationFinal = translationFinal;
    caption.startMilliseconds = std::llround(start * 1000);
    caption.endMilliseconds = std::llround(end * 1000);
    return caption;
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

class FloatingSubtitlesTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A cancelled hold ends on the next turn of the queue.
        subtitles.reset();
        queue.runUntilIdle();
    }

    // `initialIdleID` names a line to treat as already expired when the panel opens, as a reopened
    // panel does with the last run's caption.
    void open(std::optional<Uuid> initialIdleID = std::nullopt) {
        subtitles = std::make_unique<FloatingSubtitles>(
            queue, [this] { return CaptionRows{history, current ? &*current : nullptr}; }, initialIdleID);
        // Every notification from the model bumps `changes`, so a test can tell whether an expiry
        // or update reached the view.
        subtitles->setChangeHandler([this] { ++changes; });
    }
    // The conversation changes as the controller would change it.
    void setCurrent(CaptionLine caption) {
        current = std::move(caption);
        subtitles->refresh();
    }
    // The current line moves into the history and `next` becomes current.
    void advanceLine(CaptionLine next) {
        // Needs a current line; a copy of it goes to the history before `next` replaces it, as the
        // controller finishes one line and starts another.
        history.push_back(*current);
        setCurrent(std::move(next));
    }
    const FloatingSubtitles::Content& content() const { return subtitles->content(); }

    ManualQueue queue;  // first: outlives the subtitles and their hold
    std::vector<CaptionLine> history;
    std::optional<CaptionLine> current;
    std::unique_ptr<FloatingSubtitles> subtitles;
    int changes = 0;
};

// --- Idle expiry -------------------------------------------------------------

TEST_F(FloatingSubtitlesTest, ALineExpiresAfterItsHoldTime) {
    struct Case {
        const char* name;
        std::string original;
        std::string translated;
        bool isFinal;
        bool translationFinal;
        Duration hold;
    };
    // The hold follows the longer of the two texts, counted in user-perceived characters: 30 gives
    // 3.5 s, 90 gives 6 s and 200 gives 8 s. The 90 accented letters count as 90, not 180. A line
    // still being recognised, or still waiting for its translation, is held 12 s.
    const Case cases[] = {
        {"30 characters", repeated("a", 30), repeated("b", 20), true, true, 3500ms},
        {"90 characters", repeated("a", 90), repeated("b", 40), true, true, 6s},
        {"200 characters", repeated("a", 200), "b", true, true, 8s},
        {"the translation is the longer text", "a", repeated("b", 90), true, true, 6s},
        {"characters as the reader sees them", repeated("e\u0301", 90), "b", true, true, 6s},
        {"still being recognised", repeated("a", 30), repeated("b", 30), false, false, 12s},
        {"translation still coming", repeated("a", 30), repeated("b", 30), true, false, 12s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history.clear();
        current = line(c.original, c.translated, 0, 2, c.isFinal, c.translationFinal);
        open();
        subtitles->setPhase(CapturePhase::running);
        ASSERT_TRUE(content().show);
        const int changesBefore = changes;

        // One millisecond before the hold ends, the line is still shown and no change has been
        // reported; the last millisecond hides it.
        queue.advance(c.hold - 1ms);
        EXPECT_TRUE(content().show);
        EXPECT_EQ(changes, changesBefore);
        queue.advance(1ms);
        EXPECT_FALSE(content().show);
        EXPECT_EQ(content().statusText, "Listening\u2026");
        EXPECT_TRUE(content().flow.source().text().empty());
        EXPECT_GT(changes, changesBefore);  // the view learns of it
        // `expired()` reports the line that was hidden, here the current one.
        EXPECT_EQ(subtitles->expired(), current);
        // Each case destroys its panel and drains the queue, so no hold from one case can fire
        // during the next; `history.clear()` above resets the conversation.
        subtitles.reset();
        queue.runUntilIdle();
    }
}

// Each revision comes 10 s into a 12 s hold and restarts it: 11 s later the line is still shown,
// and 12 s after the revision it is gone.
TEST_F(FloatingSubtitlesTest, ARevisionDuringTheHoldStartsItOver) {
    struct Case {
        const char* name;
        void (*revise)(CaptionLine&);
    };
    const Case cases[] = {
        {"the text grows", [](CaptionLine& l) { l.original += " y luego"; }},
        {"the translation grows", [](CaptionLine& l) { l.translated += " and then"; }},
        {"a speaker is named", [](CaptionLine& l) { l.speaker = ConversationParticipant{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = line("Hola", "Hello", 0, 1, false, false);
        open();
        queue.advance(10s);
        CaptionLine revised = *current;
        c.revise(revised);
        setCurrent(revised);
        queue.advance(11s);
        EXPECT_TRUE(content().show) << "the first hold would have ended at 12 s";
        queue.advance(1s);
        EXPECT_FALSE(content().show);
        subtitles.reset();
        queue.runUntilIdle();
    }
}

// Phase, cat, text scale and a refresh with an unchanged conversation do not restart the hold, so
// the 12 s hold from `open()` ends on time.
TEST_F(FloatingSubtitlesTest, ChangesOutsideTheLineDoNotRestartTheHold) {
    current = line("Hola", "Hello", 0, 1, false, false);
    open();
    queue.advance(10s);
    subtitles->setPhase(CapturePhase::running);
    subtitles->setShowCat(false);
    subtitles->setTextScale(1.1);
    subtitles->refresh();  // nothing changed in the conversation
    queue.advance(2s);
    EXPECT_FALSE(content().show);
}

TEST_F(FloatingSubtitlesTest, ALateChangeBringsBackOnlyALineWhoseTranslationWasStillComing) {
    // Translation pending when hidden: its arrival shows the line again, and
    // the line then gets a hold of its own.
    current = line("Hola a todos", "", 0, 1, true, false);
    open();
    queue.advance(12s);
    ASSERT_FALSE(content().show);
    CaptionLine translated = *current;
    translated.translated = "Hello everyone";
    translated.translationFinal = true;
    setCurrent(translated);
    EXPECT_TRUE(content().show);
    EXPECT_EQ(content().flow.translation().text(), "Hello everyone");
    EXPECT_FALSE(subtitles->expired().has_value());
    // The reshown line gets a fresh, short hold of 3.5 s, measured from the arrival of its
    // translation.
    queue.advance(3500ms);
    EXPECT_FALSE(content().show);

    // Complete when hidden: a later change (a speaker named) keeps it hidden,
    // as does a refresh with no change at all.
    CaptionLine named = *current;
    named.speaker = ConversationParticipant{};
    setCurrent(named);
    EXPECT_FALSE(content().show);
    subtitles->refresh();
    queue.advance(20s);
    EXPECT_FALSE(content().show);
}

// An expired line stays out of the flow even when a later line follows it closely enough to join.
TEST_F(FloatingSubtitlesTest, AfterAnExpiryTheFlowStartsPastTheHiddenLine) {
    current = line("Uno.", "One.", 0, 1, true, true);
    open();
    queue.advance(3500ms);
    ASSERT_FALSE(content().show);

    // One second later: close enough to join the flow, yet it stays out.
    advanceLine(line("Dos.", "", 2, 3, true, false));
    EXPECT_TRUE(content().show);
    EXPECT_EQ(content().flow.source().text(), "Dos.");

    // The second line expires while its translation is pending and comes back
    // when the translation arrives: the flow still starts after the first line.
    queue.advance(12s);
    ASSERT_FALSE(content().show);
    CaptionLine translated = *current;
    translated.translated = "Two.";
    translated.translationFinal = true;
    setCurrent(translated);
    EXPECT_TRUE(content().show);
    EXPECT_EQ(content().flow.source().text(), "Dos.");
    EXPECT_EQ(content().flow.translation().text(), "Two.");

    // A third line joins the second, never the first.
    advanceLine(line("Tres.", "Three.", 4, 5, false, false));
    EXPECT_EQ(content().flow.source().text(), "Dos. Tres.");
}

// Opening with the current line's id as `initialIdleID` keeps the last run's "Adiós." hidden: the
// status is the idle text, there is no marker, and time passing does not bring the line back.
TEST_F(FloatingSubtitlesTest, OpeningBetweenRunsNeverShowsTheLastRunsCaption) {
    history = {line("Antes.", "Before.", 0, 1)};
    current = line("Adi\u00F3s.", "Goodbye.", 1.5, 2.5);
    const Uuid oldLine = current->id;
    open(oldLine);
    EXPECT_FALSE(content().show);
    EXPECT_EQ(content().statusText, "Subtitles stopped");
    EXPECT_FALSE(content().markerLane.has_value());
    queue.advance(1min);
    EXPECT_FALSE(content().show);

    subtitles->setPhase(CapturePhase::starting);
    EXPECT_EQ(content().statusText, "Starting subtitles\u2026");
    subtitles->setPhase(CapturePhase::running);

    // The new run's first words follow the old caption within a second.
    advanceLine(line("Nuevo", "", 3, 4, false, false));
    EXPECT_TRUE(content().show);
    EXPECT_EQ(content().flow.source().text(), "Nuevo");
    advanceLine(line("y m\u00E1s.", "and more.", 4.5, 5, false, false));
    EXPECT_EQ(content().flow.source().text(), "Nuevo y m\u00E1s.");
    // The old line stays recorded as the point the flow starts after, even once new lines have
    // come.
    EXPECT_EQ(subtitles->expiredContextID(), oldLine);
}

// Destroying the panel cancels its hold: no change is reported later, and nothing is left on the
// queue.
TEST_F(FloatingSubtitlesTest, ClosingThePanelEndsTheHoldQuietly) {
    current = line("Hola", "Hello", 0, 1, false, false);
    open();
    const int changesBefore = changes;
    subtitles.reset();
    queue.advance(1min);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_FALSE(queue.hasPending());
}

// --- What the panel shows ----------------------------------------------------

TEST_F(FloatingSubtitlesTest, TheStatusLineSaysWhatTheControllerIsDoing) {
    open();
    // The stop status appears only in the stopping phase; the other phases use fixed texts.
    subtitles->setStopStatus("Finishing 3 phrases\u2026");
    const std::pair<CapturePhase, std::string> cases[] = {
        {CapturePhase::idle, "Subtitles stopped"},
        {CapturePhase::starting, "Starting subtitles\u2026"},
        {CapturePhase::running, "Listening\u2026"},
        {CapturePhase::stopping, "Finishing 3 phrases\u2026"},
    };
    for (const auto& [phase, text] : cases) {
        subtitles->setPhase(phase);
        EXPECT_EQ(content().statusText, text);
        // No current line was set, so the panel shows no caption in any phase.
        EXPECT_FALSE(content().show);
    }
}

TEST_F(FloatingSubtitlesTest, AppearanceSettingsAreClampedToWhatThePanelCanDraw) {
    open();
    // Text scale is clamped to 0.8–1.25, and NaN becomes 1.0; opacity is clamped to 0–1, and NaN
    // becomes 0.96.
    const std::pair<double, double> scales[] = {{2.0, 1.25}, {0.5, 0.8}, {1.1, 1.1}, {NAN, 1.0}};
    for (const auto& [setting, drawn] : scales) {
        subtitles->setTextScale(setting);
        EXPECT_DOUBLE_EQ(content().textScale, drawn) << setting;
    }
    const std::pair<double, double> opacities[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.5, 0.5}, {NAN, 0.96}};
    for (const auto& [setting, drawn] : opacities) {
        subtitles->setBackgroundOpacity(setting);
        EXPECT_DOUBLE_EQ(content().backgroundOpacity, drawn) << setting;
    }
}

TEST_F(FloatingSubtitlesTest, TheMarkerFollowsTheLaneTheReaderReads) {
    struct Case {
        const char* name;
        std::string spoken;
        std::string target;
        std::string translated;
        std::optional<std::string> issue;
        bool showCat;
        std::optional<CaptionTrackerLane> lane;
    };
    // In the first two cases the marker is on whichever lane holds English. A missing or failed
    // translation moves it to the source lane, and with the cat off there is no marker at all.
    const Case cases[] = {
        {"Spanish into English", kSpanish, kEnglish, "Hello", std::nullopt, true, CaptionTrackerLane::translation},
        {"English into Spanish", kEnglish, kSpanish, "Hola", std::nullopt, true, CaptionTrackerLane::source},
        {"translation not here yet", kSpanish, kEnglish, "", std::nullopt, true, CaptionTrackerLane::source},
        {"translation failed", kSpanish, kEnglish, "Hello", "The translation failed.", true,
         CaptionTrackerLane::source},
        {"cat off", kSpanish, kEnglish, "Hello", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = line("Hola", c.translated, 0, 1, false, false, c.spoken, c.target);
        current->translationIssue = c.issue;
        open();
        subtitles->setShowCat(c.showCat);
        EXPECT_EQ(content().markerLane, c.lane);
        // The resting cat shows only when the cat is on and no lane carries the marker.
        EXPECT_EQ(content().showsRestingCat, c.showCat && !c.lane);
        EXPECT_EQ(content().showsTranslationIssue(), c.issue.has_value());
        subtitles.reset();
        queue.runUntilIdle();
    }
}

TEST_F(FloatingSubtitlesTest, TheCatRestsInTheHeaderWhileNothingIsShown) {
    current = line("Hola", "Hello", 0, 1);
    open();
    EXPECT_FALSE(content().showsRestingCat);
    // Once the hold ends there is no lane to mark, so the cat moves to the header.
    queue.advance(3500ms);
    EXPECT_FALSE(content().markerLane.has_value());
    EXPECT_TRUE(content().showsRestingCat);
}

TEST_F(FloatingSubtitlesTest, FollowsTheLastVisibleSpeakerWhenTheCurrentOneIsHidden) {
    ConversationParticipant hidden;
    hidden.showsInFloatingCaptions = false;
    history = {line("Visible.", "Seen.", 0, 1)};
    current = line("Oculto.", "Hidden.", 2, 3);
    current->speaker = hidden;
    open();
    ASSERT_TRUE(content().line.has_value());
    // The current speaker is hidden, so the panel follows the last visible history line and shows
    // only its text.
    EXPECT_EQ(content().line->id, history.front().id);
    EXPECT_EQ(content().flow.source().text(), "Visible.");

    // The hold belongs to the followed line: the hidden speaker talking on
    // does not keep it on screen.
    for (int k = 0; k < 4; ++k) {
        // The hidden line grows every second, yet the followed line's hold is not restarted; after
        // 4 s the followed line has expired.
        queue.advance(1s);
        current->original += " m\u00E1s";
        subtitles->refresh();
    }
    EXPECT_FALSE(content().show);
}

}  // namespace
}  // namespace ondine
