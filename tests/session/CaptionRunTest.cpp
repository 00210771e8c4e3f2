// The captioning run: order of starting, engine events into the
// conversation, stops, language switches and every notice, in virtual time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "SessionFixture.h"
#include "platform/PreferenceKeys.h"
#include "platform/TaskOutcome.h"

namespace ondine {
namespace {

using Keys = PreferenceKeys;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::pumpUntil;
using testing::SessionFixture;

// A tenth of a second of 16 kHz mono whose first sample carries `tag`.
AudioBuffer tagged(float tag) {
    // 1600 frames at 16000 Hz is 0.1 s. The tests compare fed->read() with the tags to check which
    // buffers reached the engine and in what order.
    AudioBuffer buffer(AudioFormat{16000, 1, AudioFormat::SampleType::float32, false}, 1600);
    buffer.setFrameLength(1600);
    buffer.samples<float>(0)[0] = tag;
    return buffer;
}

class CaptionRunTest : public SessionFixture {
protected:
    // Starts a normal run and waits until it runs (the startup buffer feeds
    // the engine on a thread of its own).
    SessionController& running(SessionController& controller) {
        // Both EXPECT_TRUE here and the returned reference let a test write running(make()) in one
        // step.
        controller.toggleCapture();
        EXPECT_TRUE(pumpUntil(queue, [&] { return controller.phase().value() == CapturePhase::running; }));
        return controller;
    }
    // Runs the queue with a one-minute argument, so delayed steps of stopping and the resulting
    // notices complete.
    void settle() { queue.runAll(std::chrono::minutes(1)); }
    bool logged(const std::string& entry) {
        return std::find(log().begin(), log().end(), entry) != log().end();
    }
    // Sends a caption for Whisper clip `clip`. inTarget means the text is already in the subtitle
    // language.
    void caption(std::uint64_t clip, const std::string& text, bool isFinal = true, bool inTarget = false) {
        scripted->whisper->callbacks.onCaption(clip, text, isFinal, inTarget);
    }
    // The original text of each line in the ledger, in order.
    std::vector<std::string> originals() {
        std::vector<std::string> texts;
        for (const CaptionLine& line : model->ledger().lines()) texts.push_back(line.original);
        return texts;
    }
};

TEST_F(CaptionRunTest, AWhisperRunCapturesFirstAndFeedsWhatWasHeardWhileTheModelLoaded) {
    // With the gate closed, the model load is held, so the run stays in the starting phase.
    scripted->whisper->gate.close();
    SessionController& controller = make();
    controller.toggleCapture();
    queue.runUntilIdle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::starting);
    EXPECT_EQ(controller.emptyCaptionStatus(), "Starting captions…");
    EXPECT_EQ(controller.actionTitle(), "Cancel startup");
    // Capture starts before Whisper, so audio is kept while the model loads.
    EXPECT_THAT(log(), ElementsAre("translator.stop", "capture.start", "whisper.start"));
    scripted->audio->onBuffer(tagged(1));
    scripted->audio->onBuffer(tagged(2));
    // Three log entries means the sample request started nothing.
    controller.trySample();  // a second start while starting does nothing
    EXPECT_EQ(log().size(), 3u);

    scripted->whisper->gate.open();
    ASSERT_TRUE(pumpUntil(queue, [&] { return controller.phase().value() == CapturePhase::running; }));
    scripted->audio->onBuffer(tagged(3));
    // Buffers 1 and 2, heard during loading, are fed before buffer 3 and in the order they
    // arrived.
    EXPECT_THAT(scripted->whisper->fed->read(), ElementsAre(1, 2, 3));
    EXPECT_EQ(controller.emptyCaptionStatus(), "Listening…");
    EXPECT_EQ(controller.actionTitle(), "Stop subtitles");
    EXPECT_TRUE(controller.showOverlay().value());

    const WhisperRunOptions& options = scripted->whisper->options.at(0);
    EXPECT_EQ(options.modelPath, "/models/ggml-base.bin");
    EXPECT_EQ(options.previewModelPath, std::filesystem::path("/models/ggml-base.bin"));
    EXPECT_TRUE(options.autoDetect);
    EXPECT_FALSE(options.reusingModels);
}

TEST_F(CaptionRunTest, CancellingAStartBringsBackTheConversationBeforeIt) {
    scripted->whisper->gate.close();
    SessionController& controller = make();
    // A conversation from before the start. Starting hides it, since current() is empty, and
    // cancelling must bring it back.
    controller.editLedger([](CaptionLedger& ledger) {
        ledger.receive("Antes", true, CaptionLanguage::spanish, CaptionLanguage::english);
    });
    controller.toggleCapture();
    queue.runUntilIdle();
    EXPECT_FALSE(controller.ledger().current());
    // A second toggle while starting cancels the start. It does not leave a notice.
    controller.toggleCapture();
    settle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
    EXPECT_THAT(originals(), ElementsAre("Antes"));
    EXPECT_FALSE(controller.notice().value());
    EXPECT_TRUE(logged("capture.stop"));
}

TEST_F(CaptionRunTest, WhisperClipsWriteToTheirOwnLinesAndLateClipsAreDropped) {
    SessionController& controller = running(make());
    caption(9, "Uno", false);
    caption(9, "Uno dos");
    // Clip 7 is older than every clip mapped so far, so its caption makes no line.
    caption(7, "Tarde");  // older than every mapped clip
    caption(10, "Tres");
    // Clip 10 now holds the current line, so a caption for clip 9 changes nothing.
    caption(9, "Otra vez");  // its line is no longer the current one
    EXPECT_THAT(originals(), ElementsAre("Uno dos", "Tres"));
    // Whisper renders English itself: nothing goes to the translator.
    scripted->whisper->callbacks.onEnglish(10, "Tres", "Three");
    EXPECT_EQ(controller.ledger().current()->translated, "Three");
    // Whisper's own English fills the translation, and the translator is never started.
    EXPECT_TRUE(scripted->translator->submissions.empty());
    EXPECT_THAT(log(), Not(Contains(::testing::StartsWith("translator.start"))));
}

TEST_F(CaptionRunTest, TheSixtyFifthClipForgetsTheOldest) {
    running(make());
    // 65 clips are captioned, and only the oldest mapping is forgotten. Clip 1's English is
    // therefore ignored, while clip 2's is still applied.
    for (std::uint64_t clip = 1; clip <= 65; ++clip) caption(clip, "Frase " + std::to_string(clip));
    scripted->whisper->callbacks.onEnglish(1, "Frase 1", "Phrase 1");
    scripted->whisper->callbacks.onEnglish(2, "Frase 2", "Phrase 2");
    const auto lines = model->ledger().lines();
    EXPECT_EQ(lines.at(0).translated, "");
    EXPECT_EQ(lines.at(1).translated, "Phrase 2");
}

TEST_F(CaptionRunTest, DetectedLanguagesLabelLinesAndGoToTheTranslator) {
    defaults.setString(Keys::target, "fr");
    SessionController& controller = running(make());
    // Whisper detects the spoken language, so the translator starts with "auto" as its source.
    EXPECT_TRUE(logged("translator.start auto>fr"));
    auto& events = scripted->whisper->callbacks;
    events.onSourceLanguage(3, "de");
    // The audio range's start, 200 ms, becomes the line's startMilliseconds.
    events.onAudioRange(3, {200, 1400});
    caption(3, "Guten Tag");
    const CaptionLine line = *controller.ledger().current();
    EXPECT_EQ(line.spokenLabel, "German");
    EXPECT_EQ(line.startMilliseconds, 200);
    ASSERT_EQ(scripted->translator->submissions.size(), 1u);
    const auto& submission = scripted->translator->submissions.front();
    EXPECT_EQ(submission.text, "Guten Tag");
    EXPECT_EQ(submission.id, line.id);
    // The submission carries the line's id and the language Whisper detected for the clip.
    EXPECT_EQ(submission.detectedSource, "de");
    // Already in the subtitle language: shown as it is.
    caption(4, "Bonjour", true, true);
    // The count is still one, since the French caption was not sent for translation.
    EXPECT_EQ(scripted->translator->submissions.size(), 1u);
}

TEST_F(CaptionRunTest, VoicesAndEnglishPreviewsFollowTheirClips) {
    SessionController& controller = running(make());
    auto& events = scripted->whisper->callbacks;
    // The English preview creates the line first. The later Spanish caption for the same clip
    // fills that line instead of starting a new one.
    events.onEnglishFirst(5, "es", "Good morning", {0, 900});
    const Uuid line = controller.ledger().current()->id;
    caption(5, "Buenos días");
    EXPECT_EQ(controller.ledger().current()->id, line);
    events.onSpeaker(5, 2);
    ASSERT_TRUE(controller.ledger().current()->speaker);
    events.onSpeaker(6, 3);  // an unmapped clip has no line to label
    // Only clip 5's speaker becomes a participant, because clip 6 was never mapped.
    EXPECT_EQ(controller.ledger().participants().size(), 1u);
}

// The parameter is true when the pending phrases are discarded, and false when the drain runs to
// its end.
class GracefulWhisperStopTest : public CaptionRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GracefulWhisperStopTest, CountsDownThePhrasesAndMayBeDiscarded) {
    const bool discards = GetParam();
    // draining is closed, so the drain waits. drainComplete false makes Whisper report that the
    // last phrase was not finished.
    scripted->whisper->draining.close();
    *scripted->whisper->drainComplete = false;
    SessionController& controller = running(make());
    controller.toggleCapture();
    queue.runUntilIdle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::stopping);
    EXPECT_EQ(controller.actionTitle(), "Discard pending captions");
    scripted->whisper->progress(2);
    // The count of pending phrases shapes the text: "2 phrases" and then "1 phrase".
    EXPECT_EQ(controller.emptyCaptionStatus(), "Finishing 2 phrases…");
    scripted->whisper->progress(1);
    EXPECT_EQ(controller.stopStatus(), "Finishing 1 phrase…");
    if (discards) {
        // A second toggle while stopping discards the pending phrases. Whisper is stopped, and the
        // title becomes "Stopping…".
        controller.toggleCapture();
        EXPECT_TRUE(logged("whisper.stop"));
        EXPECT_EQ(controller.actionTitle(), "Stopping…");
    }
    scripted->whisper->draining.open();
    settle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
    EXPECT_FALSE(controller.pendingPhrases().value());
    if (discards) {
        EXPECT_FALSE(controller.notice().value());
    } else {
        // Without a discard, the unfinished drain leaves this notice. With a discard, no notice is
        // left.
        EXPECT_EQ(controller.notice().value(), "Stopped before Whisper finished the last phrase.");
    }
    EXPECT_TRUE(logged("capture.stop"));
}

INSTANTIATE_TEST_SUITE_P(Stop, GracefulWhisperStopTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Discarded" : "Interrupted"; });

TEST_F(CaptionRunTest, SystemSpeechStopMakesTheLastPartialFinalAndAwaitsItsTranslation) {
    defaults.setString(Keys::spoken, "en");
    defaults.setString(Keys::target, "fr");
    defaults.setString(Keys::engine, "System Speech");
    scripted->translator->finishing.close();
    SessionController& controller = running(make());
    // The spoken language "en" reaches the speech engine as the locale "en-US".
    EXPECT_THAT(scripted->speech->locales, ElementsAre("en-US"));
    // With System Speech, the translator and speech engine start before capture, unlike the
    // Whisper order above.
    EXPECT_THAT(log(), ElementsAre("translator.stop", "translator.start en>fr", "speech.start", "capture.start"));
    scripted->speech->onCaption("Hello every", false);
    const Uuid line = controller.ledger().current()->id;
    controller.toggleCapture();
    queue.runUntilIdle();
    // Stopping turns the last partial into a final line with the same id. That line is sent once
    // more, as final, for translation.
    EXPECT_TRUE(controller.ledger().current()->isFinal);
    EXPECT_EQ(controller.ledger().current()->id, line);
    const auto& last = scripted->translator->submissions.back();
    EXPECT_TRUE(last.isFinal);
    EXPECT_EQ(last.id, line);
    // While the run waits for that translation, it stays stopping and can be discarded.
    EXPECT_TRUE(controller.canDiscard().value());
    EXPECT_EQ(controller.phase().value(), CapturePhase::stopping);
    scripted->translator->finishing.open();
    settle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
}

TEST_F(CaptionRunTest, ASwitchOfLanguagesKeepsTheAudioAndTheConversation) {
    defaults.setString(Keys::spoken, "es");
    SessionController& controller = running(make());
    scripted->audio->onBuffer(tagged(1));
    caption(1, "Hola");
    controller.chooseTarget(CaptionLanguage::french);
    // Languages can be changed while a switch is already under way.
    EXPECT_TRUE(controller.isSwitchingLanguages().value());
    EXPECT_TRUE(controller.canChangeLanguages());
    scripted->audio->onBuffer(tagged(2));  // heard while the engines change
    ASSERT_TRUE(pumpUntil(queue, [&] {
        return controller.phase().value() == CapturePhase::running && !controller.isSwitchingLanguages().value();
    }));
    // Capture keeps running through the switch. Whisper is stopped with its models kept, and the
    // second run reuses them for French.
    EXPECT_FALSE(logged("capture.stop"));
    EXPECT_TRUE(logged("whisper.stop(keep)"));
    EXPECT_TRUE(logged("translator.start es>fr"));
    ASSERT_EQ(scripted->whisper->options.size(), 2u);
    EXPECT_TRUE(scripted->whisper->options[1].reusingModels);
    EXPECT_EQ(scripted->whisper->options[1].target, CaptionLanguage::french);
    // Buffer 2, heard during the switch, still reaches the new run, after buffer 1.
    EXPECT_THAT(scripted->whisper->fed->read(), ElementsAre(1, 2));
    // The new run's clips count from the switch position.
    scripted->whisper->callbacks.onAudioRange(1, {0, 500});
    caption(1, "Adiós");
    EXPECT_THAT(originals(), ElementsAre("Hola", "Adiós"));
    // Clip times count from the switch. One 0.1 s buffer had been heard before it, so a range
    // starting at 0 gives 100 + 0 = 100 ms.
    EXPECT_EQ(controller.ledger().current()->startMilliseconds, 100);
}

TEST_F(CaptionRunTest, TheSampleIsPlayedCaptionedAndStoppedAtItsEnd) {
    // The sample gate holds the sample until the test opens it, so the running state can be
    // checked.
    scripted->sampleGate.close();
    SessionController& controller = make();
    controller.trySample();
    queue.runUntilIdle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::running);
    EXPECT_EQ(controller.emptyCaptionStatus(), "Captioning sample…");
    EXPECT_EQ(controller.actionTitle(), "Stop sample");
    EXPECT_EQ(controller.activeSampleTarget(), CaptionLanguage::english);
    // A sample plays and streams itself, so capture is never started.
    EXPECT_THAT(log(), ElementsAre("translator.stop", "whisper.start", "sample.play", "sample.stream"));
    // The sample is Spanish, and its captions go to English.
    EXPECT_EQ(scripted->whisper->options.at(0).spoken, CaptionLanguage::spanish);
    scripted->sampleGate.open();
    settle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
    EXPECT_TRUE(logged("sample.stop"));
    EXPECT_TRUE(logged("whisper.finish"));
    // After the sample ends, the run is idle but the sample's captions are still shown.
    EXPECT_TRUE(controller.showingSample());
}

// One refused start: the test name, preferences to store, installed models, whether the sample is
// tried, and the expected notice. std::nullopt means none.
struct StartRefusal {
    const char* name;
    std::map<std::string, std::string> stored;
    std::vector<WhisperModel> installed;
    bool sample;
    std::optional<std::string> notice;
};

class StartRefusalTest : public CaptionRunTest, public ::testing::WithParamInterface<StartRefusal> {};

TEST_P(StartRefusalTest, ExplainsWhyNothingStarted) {
    const StartRefusal& row = GetParam();
    for (const auto& [key, value] : row.stored) defaults.setString(key, value);
    scripted->models->installed = row.installed;
    // One running application, "com.example.player", so rows naming other IDs find nothing
    // running.
    scripted->applications = {{"com.example.player", "Player", {}, 42}};
    SessionController& controller = make();
    row.sample ? controller.trySample() : controller.toggleCapture();
    settle();
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
    EXPECT_EQ(controller.notice().value(), row.notice);
    // No row may start capture.
    EXPECT_THAT(log(), Not(Contains("capture.start")));
}

// ModelNotInstalled ends idle with no notice. DiscordNotRunning gets a sentence naming Discord,
// while an unknown application ID gets the general sentence.
INSTANTIATE_TEST_SUITE_P(
    Start, StartRefusalTest,
    ::testing::Values(
        StartRefusal{"SampleWithoutModel", {{"whisperSize", "small"}}, {}, true,
                     "Install Whisper Small or Whisper Base in Models to try the Spanish sample."},
        StartRefusal{"SampleWithoutBase", {}, {}, true, "Install Whisper Base in Models to try the Spanish sample."},
        StartRefusal{"ModelNotInstalled", {{"whisperSize", "small"}}, {WhisperModel::base}, false, std::nullopt},
        StartRefusal{"TargetNotOffered", {{"spoken", "fr"}, {"target", "ja"}}, {WhisperModel::base}, false,
                     "On-device translation to Japanese is unavailable for this source. Choose another language "
                     "under From or To."},
        StartRefusal{"DiscordNotRunning",
                     {{"audioSource", "Application audio"}, {"applicationBundleID", "com.hnc.Discord"}},
                     {WhisperModel::base}, false, "Open Discord and play audio, then start subtitles."},
        StartRefusal{"ApplicationNotRunning",
                     {{"audioSource", "Application audio"}, {"applicationBundleID", "org.videolan.vlc"}},
                     {WhisperModel::base}, false,
                     "Open the application you want to caption and choose it under Audio."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CaptionRunTest, ARunningApplicationIsCaptured) {
    defaults.setString(Keys::audioSource, "Application audio");
    defaults.setString(Keys::applicationID, "com.example.player");
    scripted->applications = {{"com.example.player", "Player", {}, 42}};
    running(make());
    EXPECT_EQ(scripted->audio->startedSource, AudioSource::application);
    EXPECT_EQ(scripted->audio->startedApplication, "com.example.player");
}

TEST_F(CaptionRunTest, AnEngineThatFailsToStartEndsTheRunWithItsSentence) {
    // The engine's failure sentence becomes the notice word for word, and capture is stopped.
    scripted->whisper->failure = "The model file is damaged.";
    SessionController& controller = make();
    controller.toggleCapture();
    settle();
    EXPECT_EQ(controller.notice().value(), "The model file is damaged.");
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
    EXPECT_TRUE(logged("capture.stop"));
}

TEST_F(CaptionRunTest, FailuresDuringARunStopItAndThoseOfAnEarlierRunAreIgnored) {
    SessionController& controller = running(make());
    // A copy of the first run's failure callback, called after a second run has started.
    const auto earlierFailure = scripted->whisper->callbacks.onFailure;
    // Capture reports from its own thread.
    std::thread([&] { scripted->audio->onFailure("The audio device was disconnected."); }).join();
    settle();
    EXPECT_EQ(controller.notice().value(), "The audio device was disconnected.");
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);

    running(controller);
    EXPECT_FALSE(controller.notice().value());
    // The first run's callback reports a failure, but it must neither set a notice nor stop the
    // current run.
    earlierFailure("A late failure.");
    settle();
    EXPECT_FALSE(controller.notice().value());
    EXPECT_EQ(controller.phase().value(), CapturePhase::running);
}

TEST_F(CaptionRunTest, FallingBehindStopsGracefullyWithTheEnginesSentence) {
    scripted->whisper->draining.close();
    SessionController& controller = running(make());
    // A backlog starts a graceful stop. The run can still be discarded, and the engine's sentence
    // becomes the notice once the drain ends.
    scripted->whisper->callbacks.onBacklog("Whisper fell behind.");
    EXPECT_EQ(controller.phase().value(), CapturePhase::stopping);
    EXPECT_TRUE(controller.canDiscard().value());
    scripted->whisper->draining.open();
    settle();
    EXPECT_EQ(controller.notice().value(), "Whisper fell behind.");
    EXPECT_TRUE(logged("whisper.finish"));
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
}

TEST_F(CaptionRunTest, ClearingTheTranscriptWaitsForTheRunToEnd) {
    SessionController& controller = running(make());
    caption(1, "Hola");
    // Asked during the run, and again while it stops: nothing is cleared.
    controller.clearTranscript();
    EXPECT_THAT(originals(), ElementsAre("Hola"));
    scripted->whisper->draining.close();
    // With draining closed, the toggle leaves the run in the stopping phase, where clearing is
    // still refused.
    controller.toggleCapture();
    ASSERT_EQ(controller.phase().value(), CapturePhase::stopping);
    controller.clearTranscript();
    EXPECT_THAT(originals(), ElementsAre("Hola"));
    // Once the run has ended, the same request clears the conversation.
    scripted->whisper->draining.open();
    settle();
    ASSERT_EQ(controller.phase().value(), CapturePhase::idle);
    controller.clearTranscript();
    EXPECT_THAT(originals(), ElementsAre());
}

TEST_F(CaptionRunTest, ReleasingTheControllerEndsItsRun) {
    scripted->whisper->gate.close();
    SessionController& controller = make();
    controller.toggleCapture();
    queue.runUntilIdle();
    // Releasing the model destroys the controller during startup, and that must stop Whisper and
    // speech.
    model.reset();
    settle();
    EXPECT_TRUE(logged("whisper.stop"));
    EXPECT_TRUE(logged("speech.stop"));
}

}  // namespace
}  // namespace ondine
