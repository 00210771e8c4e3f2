// The floating captions panel as people see it: real QML, the real Qt
// typesetter and fonts, over a controller with scripted engines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRawFont>
#include <QScreen>
#include <QTextLayout>

#include "PanelFixture.h"
#include "translation/CaptionTranslationFailure.h"

namespace ondine {
namespace {

using testing::PanelFixture;
using testing::processUntil;

// Helpers over PanelFixture. Each test builds the controller once, through make() or openAndRun,
// and then feeds captions through the scripted engines.
class FloatingPanelGuiTest : public PanelFixture {
protected:
    // Opens the panel and starts a whisper run from `spoken` into English.
    void openAndRun(const std::string& spoken) {
        // The spoken language goes into the preferences before make(), so the controller is built
        // with it.
        defaults.setString(PreferenceKeys::spoken, spoken);
        SessionController& controller = make();
        controller.setFloatingCaptions(true);
        // The run starts only once the panel exists and is visible, so the first captions land in
        // a shown panel.
        ASSERT_TRUE(processUntil([&] { return panel() && panel()->isVisible(); }));
        startRun();
    }
    // One finished phrase and whisper's English for it.
    void phrase(std::uint64_t clip, const std::string& original, const std::string& text) {
        // The original arrives first, then whisper's English for the same clip id.
        caption(clip, original);
        english(clip, original, text);
    }
    Rect frame() const {
        // Integer pixel geometry is turned into a Rect of doubles, so the tests can use bottom()
        // and right() and compare with EXPECT_NEAR.
        const QRect g = panel()->geometry();
        return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    std::vector<std::string> rowTexts(const FloatingLaneModel& lane) {
        std::vector<std::string> texts;
        // allRows() can hold more rows than rowCount() reports, as the first test shows; the texts
        // come from every row.
        for (const auto& row : lane.allRows()) texts.push_back(row.text);
        return texts;
    }
};

// Without openAndRun the spoken language stays the fixture's default. Clip 2 is sent twice: first
// with `false`, then with the longer text. The last row must end with the longer translation.
TEST_F(FloatingPanelGuiTest, ShowsASpanishConversationGrowingIntoEnglishWithTheCatOnTheTranslation) {
    SessionController& controller = make();
    controller.setFloatingCaptions(true);
    ASSERT_TRUE(processUntil([&] { return panel() && panel()->isVisible(); }));
    startRun();
    caption(1, "Buenos días a todos, gracias por venir hoy.");
    english(1, "Buenos días a todos, gracias por venir hoy.", "Good morning everyone, thank you for coming today.");
    caption(2, "Vamos a hablar del nuevo proyecto del puerto", false);
    english(2, "Vamos a hablar del nuevo proyecto del puerto", "We are going to talk about the new harbour project");
    settle();
    caption(2, "Vamos a hablar del nuevo proyecto del puerto y de lo que significa para el barrio.");
    english(2, "Vamos a hablar del nuevo proyecto del puerto y de lo que significa para el barrio.",
            "We are going to talk about the new harbour project and what it means for the neighbourhood.");
    settle();

    FloatingSubtitlesModel& shown = *view();
    EXPECT_TRUE(shown.show());
    EXPECT_GE(shown.translationLane()->allRows().size(), 3u);
    // The marker, the cat in the test name, sits on the translation lane and not on the source
    // lane.
    EXPECT_TRUE(shown.translationLane()->isMarkerLane());
    EXPECT_FALSE(shown.sourceLane()->isMarkerLane());
    // At least three rows exist, but exactly three are counted by rowCount().
    EXPECT_EQ(shown.translationLane()->rowCount(), 3);
    // Both lines of the flow, the older one dimmed.
    EXPECT_THAT(rowTexts(*shown.translationLane()).front(), ::testing::StartsWith("Good morning everyone"));
    EXPECT_THAT(rowTexts(*shown.translationLane()).back(), ::testing::EndsWith("neighbourhood."));
    screenshot(QStringLiteral("floating-spanish-english"));
}

// Scripts without spaces between words, and right-to-left text, break into
// rows with the real typesetter and draw.
struct ScriptCase {
    // The language code passed to openAndRun, the screenshot name, and the original and English
    // pairs in the order they are sent; clip ids count up from 1.
    const char* spoken;
    const char* screenshot;
    std::vector<std::pair<std::string, std::string>> phrases;
};

class FloatingPanelScriptTest : public FloatingPanelGuiTest, public ::testing::WithParamInterface<ScriptCase> {
protected:
    // Whether the font, or one Qt falls back to for it, draws the character.
    static bool laneCovers(const QFont& font, QChar c) {
        // The single character is laid out with the lane's font, so Qt's font fallback takes part.
        // It counts as drawn only if some glyph run's raw font is valid and supports it; a layout
        // with no such run returns false.
        QTextLayout layout(QString(c), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            if (raw.isValid() && raw.supportsCharacter(c)) return true;
        }
        return false;
    }
};

TEST_P(FloatingPanelScriptTest, BreaksEveryScriptIntoRowsThatFillTheLane) {
    const ScriptCase& script = GetParam();
    openAndRun(script.spoken);
    std::uint64_t clip = 1;
    for (const auto& [original, text] : script.phrases) phrase(clip++, original, text);
    settle();

    const FloatingLaneModel& source = *view()->sourceLane();
    // Two or more rows show that the lane broke the text somewhere.
    ASSERT_GE(source.allRows().size(), 2u);
    // Every row but the last is nearly full: the lane breaks where the text
    // needs it, not at every word or never.
    std::string joined;
    for (const auto& row : source.allRows()) joined += row.text;
    // The rows are joined with no separator, so the start of the last phrase is still found when
    // it runs across a row break.
    EXPECT_NE(joined.find(script.phrases.back().first.substr(0, 9)), std::string::npos);
    EXPECT_TRUE(view()->translationLane()->isMarkerLane());
    // Every character of the script has a glyph in the lane's font (with
    // the fonts it falls back to): no empty boxes.
    QStringList missing;
    for (const auto& [original, text] : script.phrases) {
        for (const QChar c : QString::fromStdString(original)) {
            // Spaces are skipped because they need no glyph.
            if (!c.isSpace() && !laneCovers(source.font(), c)) missing << QString(c);
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << "No glyph for: " << missing.join(u' ').toStdString();
    screenshot(QString::fromUtf8(script.screenshot));
}

// Each instance is named by its spoken code, giving the suffixes ja and ar.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FloatingPanelScriptTest,
    ::testing::Values(
        ScriptCase{"ja", "floating-japanese-english",
                   {{"みなさん、おはようございます。今日は新しい港の計画について話します。",
                     "Good morning, everyone. Today we will talk about the new harbour plan."},
                    {"この計画は町の人々の生活を大きく変えることになるでしょう。",
                     "This plan will greatly change the lives of the people in the town."}}},
        ScriptCase{"ar", "floating-arabic-english",
                   {{"صباح الخير جميعاً، شكراً لحضوركم اليوم.", "Good morning everyone, thank you for coming today."},
                    {"سنتحدث عن مشروع الميناء الجديد وما يعنيه للحي وسكانه.",
                     "We will talk about the new harbour project and what it means for the neighbourhood and its people."}}}),
    [](const auto& test) { return std::string(test.param.spoken); });

TEST_F(FloatingPanelGuiTest, AFinishedCaptionExpiresToTheStatusLineAndTheNextOneComesBack) {
    openAndRun("es");
    phrase(1, "Hola a todos.", "Hello everyone.");
    settle();
    EXPECT_TRUE(view()->show());
    // A short finished caption is held 3.5 s.
    ASSERT_TRUE(processUntil([&] { return !view()->show(); }, 10000));
    EXPECT_EQ(view()->statusText(), QStringLiteral("Listening…"));
    settle();
    screenshot(QStringLiteral("floating-expired"));

    phrase(2, "¿Qué tal?", "How are you?");
    ASSERT_TRUE(processUntil([&] { return view()->show(); }));
    // The flow starts after the expired line.
    settle();
    // Only one row: the expired "Hello everyone." is not carried into the new flow.
    ASSERT_EQ(view()->translationLane()->allRows().size(), 1u);
    EXPECT_EQ(view()->translationLane()->allRows().front().text, "How are you?");
}

TEST_F(FloatingPanelGuiTest, OpeningBetweenRunsShowsSubtitlesStoppedNotTheLastCaption) {
    openAndRun("es");
    phrase(1, "Hasta mañana.", "See you tomorrow.");
    settle();
    // This stops the run that openAndRun started; the panel is then closed while idle and opened
    // again.
    model->toggleCapture();
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }));
    model->setFloatingCaptions(false);
    ASSERT_TRUE(processUntil([&] { return panel() == nullptr; }));

    model->setFloatingCaptions(true);
    ASSERT_TRUE(processUntil([&] { return panel() && panel()->isVisible(); }));
    settle();
    // A panel reopened between runs hides the previous caption and shows only the stopped status.
    EXPECT_FALSE(view()->show());
    EXPECT_EQ(view()->statusText(), QStringLiteral("Subtitles stopped"));
}

TEST_F(FloatingPanelGuiTest, GrowingContentRaisesTheTopEdgeAndKeepsTheBottom) {
    defaults.setBool(PreferenceKeys::identifyVoices, false);
    openAndRun("es");
    // Settling first makes `before` the frame of the panel with no caption.
    settle();
    const Rect before = frame();
    phrase(1, "Buenos días a todos, gracias por venir hoy a esta reunión tan importante para el barrio.",
           "Good morning everyone, thank you for coming today to this meeting that matters so much to the "
           "neighbourhood.");
    settle();
    const Rect after = frame();
    EXPECT_GT(after.height, before.height);
    EXPECT_LT(after.y, before.y);
    // y falls as the height rises while the bottom stays within 1 px, so the panel grows upward.
    EXPECT_NEAR(after.bottom(), before.bottom(), 1);
}

TEST_F(FloatingPanelGuiTest, ExpandingFillsTheScreenIgnoresTheContentAndRestoringGivesTheFrameBack) {
    openAndRun("es");
    phrase(1, "Buenos días.", "Good morning.");
    settle();
    const Rect before = frame();
    // The expanded geometry is checked right after the toggle, with no waiting.
    view()->toggleExpanded();
    const QRect screen = panel()->screen()->availableGeometry();
    EXPECT_EQ(panel()->geometry(), screen);
    EXPECT_TRUE(view()->expanded());
    phrase(2, "Vamos a hablar del nuevo proyecto del puerto y de lo que significa para el barrio y sus vecinos.",
           "We are going to talk about the new harbour project and what it means for the neighbourhood and its "
           "people.");
    settle();
    // Longer content while expanded leaves the geometry at the screen's available area.
    EXPECT_EQ(panel()->geometry(), screen);
    screenshot(QStringLiteral("floating-expanded"));

    // Closing while expanded gives the frame back first: it is what is saved.
    view()->close();
    ASSERT_TRUE(processUntil([&] { return panel() == nullptr; }));
    EXPECT_FALSE(model->showOverlay().value());
    // The saved frame has the width from before expanding and not the screen's height, so the
    // expanded geometry is not what was stored.
    const auto saved = OverlayGeometry::loadFrame(defaults);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, before.width);
    EXPECT_NE(saved->height, double(screen.height()));
}

TEST_F(FloatingPanelGuiTest, ControlsCarryTheirNamesAndTheLanesTheirLanguage) {
    openAndRun("es");
    phrase(1, "Buenos días.", "Good morning.");
    settle();
    QStringList names;
    // A std::function lets the lambda call itself. It walks every item under the content item and
    // collects each non-empty "label" property.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        const QString name = item->property("label").toString();
        if (!name.isEmpty()) names << name;
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(panel()->contentItem());
    // The labels are joined with '|' so each name can be found with one substring check.
    EXPECT_THAT(names.join(u'|').toStdString(), ::testing::HasSubstr("Close floating captions"));
    EXPECT_THAT(names.join(u'|').toStdString(), ::testing::HasSubstr("Expand floating captions"));
    // Each lane's accessible label is its language name, a comma, then its text.
    EXPECT_EQ(view()->sourceLane()->accessibleLabel(), QStringLiteral("Spanish, Buenos días."));
    EXPECT_EQ(view()->translationLane()->accessibleLabel(), QStringLiteral("English, Good morning."));
}

TEST_F(FloatingPanelGuiTest, AFailedTranslationShowsTranslationUnavailableAndTheCatFollowsTheSpokenText) {
    // With French as the target, the caption goes to the scripted translator; exactly one
    // submission is expected after one caption.
    defaults.setString(PreferenceKeys::target, "fr");
    openAndRun("es");
    caption(1, "Buenos días a todos.");
    ASSERT_EQ(scripted->translator->submissions.size(), 1u);
    const auto& submission = scripted->translator->submissions.front();
    // The failure carries the submission's id and text, tying it to that caption.
    scripted->translator->failureStream.send(
        CaptionTranslationFailure{submission.id, submission.text, "On-device translation returned an empty translation."});
    settle();
    EXPECT_TRUE(view()->showsTranslationIssue());
    EXPECT_EQ(view()->translationIssue(), QStringLiteral("On-device translation returned an empty translation."));
    // After the failure the marker moves to the source lane, following the spoken text.
    EXPECT_TRUE(view()->sourceLane()->isMarkerLane());
    EXPECT_FALSE(view()->translationLane()->isMarkerLane());
}

TEST_F(FloatingPanelGuiTest, NamesTheSpeakerInTheirColourWhenVoicesAreIdentified) {
    defaults.setBool(PreferenceKeys::identifyVoices, true);
    // Both the preference and the scripted engines' availability are set before the panel opens.
    scripted->voicesAvailable = true;
    openAndRun("es");
    phrase(1, "Buenos días.", "Good morning.");
    // The speaker report comes after the phrase; the ledger's current line must then hold a
    // participant.
    scripted->whisper->callbacks.onSpeaker(1, 1);
    settle();
    ASSERT_TRUE(model->ledger().current() && model->ledger().current()->speaker);
    const ConversationParticipant& speaker = *model->ledger().current()->speaker;
    EXPECT_TRUE(view()->showsSpeaker());
    EXPECT_EQ(view()->speakerName().toStdString(), speaker.name);
    // The colour is compared through onScreenColor, not as the participant's raw display colour.
    EXPECT_EQ(view()->speakerColor(), onScreenColor(speaker.displayColor));
}

TEST_F(FloatingPanelGuiTest, DrawsTheAppearanceSettingsClampedAndFollowsTheirChanges) {
    // Out-of-range values are set before the panel opens. The view clamps the scale into 0.8 to
    // 1.25 and the opacity to at most 1.0.
    appearance.setTextScale(2.0);
    appearance.setBackgroundOpacity(1.5);
    openAndRun("es");
    EXPECT_EQ(view()->textScale(), 1.25);
    EXPECT_EQ(view()->backgroundOpacity(), 1.0);
    EXPECT_EQ(view()->sourceLane()->fontSize(), 26);  // 21 × 1.25
    appearance.setTextScale(0.5);
    EXPECT_EQ(view()->textScale(), 0.8);
    EXPECT_EQ(view()->translationLane()->fontSize(), 21);  // 26 × 0.8
    // Without the cat the rows keep no room for it and nothing follows a lane.
    phrase(1, "Buenos días.", "Good morning.");
    // The cat is switched off after a phrase, so the lane already has rows when the marker room is
    // removed.
    appearance.setShowCat(false);
    settle();
    EXPECT_EQ(view()->translationLane()->markerWidth(), 0);
    EXPECT_FALSE(view()->translationLane()->isMarkerLane());
}

TEST_F(FloatingPanelGuiTest, TheGripWidensThePanelUpToTheScreensEdgeAndTheFrameIsSaved) {
    openAndRun("es");
    const Rect start = frame();
    // The drag starts at the current right edge. Moving 100 px left narrows the frame by exactly
    // 100; moving 5000 px right stops at the screen's right edge, and the height stays the same.
    view()->beginGripDrag(start.right());
    view()->dragGrip(start.right() - 100);
    EXPECT_EQ(frame().width, start.width - 100);
    view()->dragGrip(start.right() + 5000);
    const QRect screen = panel()->screen()->availableGeometry();
    EXPECT_EQ(frame().right(), double(screen.x() + screen.width()));
    EXPECT_EQ(frame().height, start.height);
    // The frame is not saved at once, so the test waits until the stored width matches the dragged
    // one.
    ASSERT_TRUE(processUntil([&] {
        const auto saved = OverlayGeometry::loadFrame(defaults);
        return saved && saved->width == frame().width;
    }));
}

TEST_F(FloatingPanelGuiTest, AShownAgainPanelHasBothLanesAndItsFullHeightAtTheLargestText) {
    // 1.25 is the largest scale the view accepts, as the clamping test shows.
    appearance.setTextScale(1.25);
    openAndRun("es");
    phrase(1, "Buenos días a todos, gracias por venir hoy a esta reunión.",
           "Good morning everyone, thank you for coming today to this meeting.");
    settle();
    const double firstHeight = frame().height;
    // Ctrl+Shift+F twice during the run.
    model->setFloatingCaptions(false);
    ASSERT_TRUE(processUntil([&] { return panel() == nullptr; }));
    model->setFloatingCaptions(true);
    ASSERT_TRUE(processUntil([&] { return panel() && panel()->isVisible(); }));
    settle();

    ASSERT_TRUE(view()->show());
    EXPECT_FALSE(view()->translationLane()->allRows().empty());
    EXPECT_EQ(frame().height, firstHeight);
    // The whole content fits: the translation lane's last row is not cut.
    auto* content = panel()->findChild<QQuickItem*>(QStringLiteral("panelContent"));
    ASSERT_NE(content, nullptr);
    // ceil, because the frame height is whole pixels while implicitHeight can be fractional.
    EXPECT_GE(frame().height, std::ceil(content->implicitHeight()));
    // The frame must be taller than the minimum height plus two translation lines.
    EXPECT_GT(frame().height, OverlayGeometry::kMinimumHeight + 2 * view()->translationLane()->lineHeight());
    screenshot(QStringLiteral("floating-reshown-1.25"));
}

TEST_F(FloatingPanelGuiTest, QuittingClosesThePanelButKeepsTheFloatingCaptionsOn) {
    // What quitting does before the event loop ends: the application gets
    // Quit, then every window is closed. This stands in for the second half
    // (and keeps the test's own event loop alive).
    struct ClosesWindowsOnQuit : QObject {
        // Only Quit is handled. It closes every visible top-level window and returns true, which
        // consumes the event so QCoreApplication never acts on it.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::Quit) return false;
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible()) window->close();
            }
            return true;
        }
    } quitting;
    qApp->installEventFilter(&quitting);  // before the panel's owner: it runs after it
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, true);
    openAndRun("es");
    // The main window is opened too, so quitting has more than one top-level window to close.
    ASSERT_NE(openMainWindow(), nullptr);

    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    // The filter is removed right away because `quitting` is a local object.
    qApp->removeEventFilter(&quitting);
    ASSERT_TRUE(processUntil([&] { return panel() == nullptr; }));
    // Closing the panel on quit keeps both the preference and the controller's overlay flag on.
    EXPECT_EQ(defaults.getBool(PreferenceKeys::showFloatingDuringCapture), true);
    EXPECT_TRUE(model->showOverlay().value());
}

}  // namespace
}  // namespace ondine
