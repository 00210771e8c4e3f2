/*
 * Checks ConversationView, a plain set of fields for the conversation pane. The tests set those
 * fields and read back the header's language pair, which header commands are enabled, what the
 * empty pane shows, and the floating-captions button's label and request. Rows are table-driven
 * and named or traced on failure.
 */
#include "ui/ConversationView.h"

#include <gtest/gtest.h>

#include <string>

namespace ondine {
namespace {

using Body = ConversationView::Body;
using L = CaptionLanguage;

TEST(ConversationViewTest, LanguagePairShowsTheSampleOrTheChosenLanguages) {
    struct Case {
        const char* name;
        L spoken;
        bool autoDetect;
        std::optional<L> sampleTarget;
        const char* pair;
    };
    // A sample's target replaces the chosen target, and its spoken side is always Spanish. Without
    // a sample, automatic detection shows "Auto-detect" in place of the spoken language. Pairs
    // read "spoken → target".
    const Case cases[] = {
        {"chosen", L::french, false, std::nullopt, "French → German"},
        {"detected", L::french, true, std::nullopt, "Auto-detect → German"},
        // The recording is Spanish whatever the user chose to speak.
        {"sample", L::french, true, L::english, "Spanish → English"},
        {"sample into the chosen target", L::japanese, false, L::german, "Spanish → German"},
    };
    for (const Case& c : cases) {
        ConversationView view;
        view.spoken = c.spoken;
        view.target = L::german;
        view.autoDetectActive = c.autoDetect;
        view.activeSampleTarget = c.sampleTarget;
        EXPECT_EQ(view.languagePair(), c.pair) << c.name;
    }
}

TEST(ConversationViewTest, HeaderCommandsNeedAConversationAndClearingNeedsIdle) {
    struct Case {
        bool hasLines;
        CapturePhase phase;
        bool summaryAndSave;
        bool clear;
    };
    // Summary and saving need only lines. Clearing also needs the idle phase, so a run in any
    // phase keeps the transcript.
    const Case cases[] = {
        {false, CapturePhase::idle, false, false},
        {false, CapturePhase::running, false, false},
        {true, CapturePhase::idle, true, true},
        {true, CapturePhase::starting, true, false},
        {true, CapturePhase::running, true, false},
        {true, CapturePhase::stopping, true, false},
    };
    for (const Case& c : cases) {
        ConversationView view;
        view.hasLines = c.hasLines;
        view.phase = c.phase;
        SCOPED_TRACE(::testing::Message() << "lines " << c.hasLines << " phase " << static_cast<int>(c.phase));
        EXPECT_EQ(view.summaryEnabled(), c.summaryAndSave);
        EXPECT_EQ(view.saveTranscriptEnabled(), c.summaryAndSave);
        EXPECT_EQ(view.clearEnabled(), c.clear);
    }
}

TEST(ConversationViewTest, AnEmptyConversationSaysWhatToDoNext) {
    struct Case {
        const char* name;
        bool hasLines;
        RecognitionBackend engine;
        bool modelReady;
        CapturePhase phase;
        Body body;
    };
    // The rows follow a fixed precedence. Lines always give the transcript. Otherwise whisper
    // without its model asks for setup in any phase. Otherwise idle asks to choose languages, and
    // any run waits for a caption. The system speech row while running shows the model is never
    // needed for it.
    const Case cases[] = {
        {"whisper without a model", false, RecognitionBackend::whisper, false, CapturePhase::idle,
         Body::setUpWhisper},
        // A sample can run on the base model while the chosen one is missing.
        {"sample without the chosen model", false, RecognitionBackend::whisper, false, CapturePhase::running,
         Body::setUpWhisper},
        {"ready", false, RecognitionBackend::whisper, true, CapturePhase::idle, Body::chooseLanguages},
        {"system speech needs no model", false, RecognitionBackend::systemSpeech, false, CapturePhase::idle,
         Body::chooseLanguages},
        {"starting", false, RecognitionBackend::whisper, true, CapturePhase::starting, Body::waitingForCaption},
        {"running", false, RecognitionBackend::systemSpeech, false, CapturePhase::running, Body::waitingForCaption},
        {"stopping", false, RecognitionBackend::whisper, true, CapturePhase::stopping, Body::waitingForCaption},
        {"captions", true, RecognitionBackend::whisper, false, CapturePhase::idle, Body::transcript},
    };
    for (const Case& c : cases) {
        ConversationView view;
        view.hasLines = c.hasLines;
        view.engine = c.engine;
        view.isModelReady = c.modelReady;
        view.phase = c.phase;
        EXPECT_EQ(view.body(), c.body) << c.name;
    }
}

TEST(ConversationViewTest, FloatingCaptionsButtonReadsItsStateAndAsksForTheOpposite) {
    ConversationView view;
    // The value reads the current overlay state, while the request is its opposite, i.e. what a
    // press should ask for.
    EXPECT_EQ(view.floatingCaptionsValue(), "Off");
    EXPECT_TRUE(view.floatingCaptionsRequest());
    view.showOverlay = true;
    EXPECT_EQ(view.floatingCaptionsValue(), "On");
    EXPECT_FALSE(view.floatingCaptionsRequest());
}

}  // namespace
}  // namespace ondine
