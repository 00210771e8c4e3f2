// The controller's settings side: reading and persisting the settings, the
// languages it offers, look-ups, swapping and model transfers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "platform/PreferenceKeys.h"

namespace ondine {
namespace {

using Keys = PreferenceKeys;
using ::testing::Contains;
using ::testing::Not;
using testing::SessionFixture;

// Each test builds its own controller through make(), after scripting the collaborators it needs.
class SessionControllerTest : public SessionFixture {};

// Nothing is stored in defaults, so each value comes from the controller itself; make() has
// already drained the queue, so start-up look-ups have answered.
TEST_F(SessionControllerTest, FirstLaunchTakesTheDefaults) {
    SessionController& controller = make();
    EXPECT_EQ(controller.source().value(), AudioSource::system);
    EXPECT_EQ(controller.spoken().value(), CaptionLanguage::spanish);
    EXPECT_EQ(controller.target().value(), CaptionLanguage::english);
    EXPECT_TRUE(controller.autoDetect().value());
    EXPECT_EQ(controller.engine().value(), RecognitionBackend::whisper);
    EXPECT_EQ(controller.whisperSize().value(), WhisperModel::base);
    EXPECT_FALSE(controller.identifyVoices().value());
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);
    EXPECT_EQ(controller.emptyCaptionStatus(), "Ready to caption");
    EXPECT_EQ(controller.actionTitle(), "Start subtitles");
}

// One row: preference strings to store, whether a translator exists, and the values the controller
// must show after reading them; name becomes the test name.
struct StoredSettings {
    const char* name;
    bool translates;
    std::map<std::string, std::string> stored;
    CaptionLanguage spoken;
    CaptionLanguage target;
    bool autoDetect;
    RecognitionBackend engine;
    WhisperModel model;
};

class StoredSettingsTest : public SessionFixture, public ::testing::WithParamInterface<StoredSettings> {};

TEST_P(StoredSettingsTest, ReadsBackWithItsAdjustments) {
    const StoredSettings& row = GetParam();
    // Written before make() because the controller reads the preferences when it is built.
    for (const auto& [key, value] : row.stored) defaults.setString(key, value);
    // With translates false the fixture rebuilds the scripted services without a translator.
    SessionController& controller = make(row.translates);
    EXPECT_EQ(controller.spoken().value(), row.spoken);
    EXPECT_EQ(controller.target().value(), row.target);
    EXPECT_EQ(controller.autoDetect().value(), row.autoDetect);
    EXPECT_EQ(controller.engine().value(), row.engine);
    EXPECT_EQ(controller.whisperSize().value(), row.model);
}

// Rows: a stored spoken language alone turns detection off; without a translator a target unlike
// the spoken one becomes English and System Speech is not kept; a target equal to the spoken one
// stays; with translation System Speech is kept, even English into English; a raw size, an unknown
// target and an unknown engine name each fall back; a model file name maps to its size.
INSTANTIATE_TEST_SUITE_P(
    Settings, StoredSettingsTest,
    ::testing::Values(
        StoredSettings{"SpokenWithoutAutoDetectTurnsDetectionOff", true, {{"spoken", "fr"}},
                       CaptionLanguage::french, CaptionLanguage::english, false, RecognitionBackend::whisper,
                       WhisperModel::base},
        StoredSettings{"WithoutTranslationAnotherTargetBecomesEnglish", false,
                       {{"spoken", "fr"}, {"target", "de"}, {"engine", "System Speech"}},
                       CaptionLanguage::french, CaptionLanguage::english, false, RecognitionBackend::whisper,
                       WhisperModel::base},
        StoredSettings{"WithoutTranslationTheSpokenTargetStays", false, {{"spoken", "fr"}, {"target", "fr"}},
                       CaptionLanguage::french, CaptionLanguage::french, false, RecognitionBackend::whisper,
                       WhisperModel::base},
        StoredSettings{"SystemSpeechWithTranslation", true, {{"spoken", "en"}, {"engine", "System Speech"}},
                       CaptionLanguage::english, CaptionLanguage::english, false, RecognitionBackend::systemSpeech,
                       WhisperModel::base},
        StoredSettings{"ModelByRawValueAndUnknownValuesFallBack", true,
                       {{"whisperSize", "small"}, {"target", "klingon"}, {"engine", "Apple Speech"}},
                       CaptionLanguage::spanish, CaptionLanguage::english, true, RecognitionBackend::whisper,
                       WhisperModel::small},
        StoredSettings{"ModelByFileName", true, {{"whisperSize", "ggml-large-v3.bin"}}, CaptionLanguage::spanish,
                       CaptionLanguage::english, true, RecognitionBackend::whisper, WhisperModel::largeV3}),
    [](const auto& test) { return std::string(test.param.name); });

// Each setter writes through at once, with no queue run: source and engine by display name, the
// model by file name, and choosing a spoken language also stores detection off.
TEST_F(SessionControllerTest, EverySettingIsPersistedAsStored) {
    SessionController& controller = make();
    controller.setSource(AudioSource::application);
    controller.setApplicationID("org.mozilla.firefox");
    controller.setEngine(RecognitionBackend::systemSpeech);
    controller.setWhisperSize(WhisperModel::largeV3Q5);
    controller.setIdentifyVoices(true);
    controller.chooseSpoken(CaptionLanguage::english);
    controller.setFloatingCaptions(false);
    EXPECT_EQ(defaults.getString(Keys::audioSource), "Application audio");
    EXPECT_EQ(defaults.getString(Keys::applicationID), "org.mozilla.firefox");
    EXPECT_EQ(defaults.getString(Keys::engine), "System Speech");
    EXPECT_EQ(defaults.getString(Keys::whisperSize), "ggml-large-v3-q5_0.bin");
    EXPECT_EQ(defaults.getBool(Keys::identifyVoices), true);
    EXPECT_EQ(defaults.getString(Keys::spoken), "en");
    EXPECT_EQ(defaults.getBool(Keys::autoDetect), false);
    EXPECT_EQ(defaults.getBool(Keys::showFloatingDuringCapture), false);
    // With floating captions off the overlay stays hidden, even when the saved overlay is asked
    // for.
    EXPECT_FALSE(controller.showOverlay().value());
    controller.showSavedOverlay();
    EXPECT_FALSE(controller.showOverlay().value());
}

TEST_F(SessionControllerTest, OffersWhatTheEngineAndTranslationCanDo) {
    SessionController& controller = make(false);
    // Without a translator only Whisper is offered.
    EXPECT_EQ(controller.availableEngines(), std::vector<RecognitionBackend>{RecognitionBackend::whisper});
    // Whisper renders English itself: detection stays available.
    EXPECT_TRUE(controller.supportsAutoDetect());
    // Cantonese is offered only with the large model; dropping back to base removes it and the
    // spoken choice falls back to Spanish.
    EXPECT_THAT(controller.availableSources(), Not(Contains(CaptionLanguage::cantonese)));
    controller.setWhisperSize(WhisperModel::largeV3);
    EXPECT_THAT(controller.availableSources(), Contains(CaptionLanguage::cantonese));
    controller.chooseSpoken(CaptionLanguage::cantonese);
    controller.setWhisperSize(WhisperModel::base);
    EXPECT_EQ(controller.spoken().value(), CaptionLanguage::spanish);
}

TEST_F(SessionControllerTest, SystemSpeechOffersItsLanguagesOnceLookedUp) {
    SessionController& controller = make();
    controller.chooseSpoken(CaptionLanguage::german);
    // The switch starts a look-up of the speech locales; only after the queue runs do the offered
    // sources become ScriptedSpeech's English and French.
    controller.setEngine(RecognitionBackend::systemSpeech);
    EXPECT_FALSE(controller.supportsAutoDetect());
    queue.runUntilIdle();
    EXPECT_EQ(controller.availableSources(),
              (std::vector<CaptionLanguage>{CaptionLanguage::english, CaptionLanguage::french}));
    // German is not recognised and Spanish is not offered: the first is taken.
    EXPECT_EQ(controller.spoken().value(), CaptionLanguage::english);
}

TEST_F(SessionControllerTest, ALookUpOvertakenByAnotherSourceIsDropped) {
    // Closed before make(), so the start-up look-up and both later ones wait at the gate.
    scripted->languages->gate.close();
    SessionController& controller = make();
    // This look-up's answer is fixed at the call: French's targets as they are now, English and
    // Spanish.
    controller.chooseSpoken(CaptionLanguage::french);
    // Changing the pairs only affects look-ups made from here on, so the Spanish one will answer
    // German.
    scripted->languages->pairs[CaptionLanguage::spanish] = {CaptionLanguage::german};
    scripted->languages->pairs[CaptionLanguage::french] = {CaptionLanguage::italian};
    controller.chooseSpoken(CaptionLanguage::spanish);
    EXPECT_FALSE(controller.nativeTargets().value().has_value());
    scripted->languages->gate.open();
    // Both waiting answers arrive, but only the newest look-up's answer, German, is kept.
    queue.runUntilIdle();
    EXPECT_EQ(controller.nativeTargets().value(), std::set<CaptionLanguage>{CaptionLanguage::german});
}

TEST_F(SessionControllerTest, ChoicesThatAreNotOfferedAreIgnored) {
    SessionController& controller = make();
    // French translates into English and Spanish only, so Japanese is refused and English stays,
    // while Spanish is accepted and stored as es.
    controller.chooseSpoken(CaptionLanguage::french);
    controller.chooseTarget(CaptionLanguage::japanese);
    EXPECT_EQ(controller.target().value(), CaptionLanguage::english);
    controller.chooseTarget(CaptionLanguage::spanish);
    EXPECT_EQ(controller.target().value(), CaptionLanguage::spanish);
    EXPECT_EQ(defaults.getString(Keys::target), "es");
}

TEST_F(SessionControllerTest, SwapsFromTheNewestLineNotInTheTarget) {
    SessionController& controller = make();
    // An empty conversation has no line to swap from.
    EXPECT_FALSE(controller.canSwapLanguages());
    controller.editLedger([](CaptionLedger& ledger) {
        ledger.receive("Bonjour à tous", true, CaptionLanguage::spanish, CaptionLanguage::english,
                       {.sourceLabel = "French"});
        ledger.receive("Hello there", true, CaptionLanguage::spanish, CaptionLanguage::english,
                       {.sourceLabel = "English"});
    });
    // The newest line is in English, the current target, so the swap takes the one before it,
    // labelled French.
    EXPECT_EQ(controller.swapSource(), CaptionLanguage::french);
    controller.swapLanguages();
    // Choosing the spoken language explicitly turns detection off.
    EXPECT_FALSE(controller.autoDetect().value());
    EXPECT_EQ(controller.spoken().value(), CaptionLanguage::english);
    EXPECT_EQ(controller.target().value(), CaptionLanguage::french);
}

TEST_F(SessionControllerTest, ModelDownloadReportsProgressThenTheInstalledModel) {
    defaults.setString(Keys::whisperSize, "small");
    scripted->models->transferring.close();
    SessionController& controller = make();
    // small is absent from the scripted installed list, which holds only base, so a download is
    // offered.
    EXPECT_FALSE(controller.isModelReady().value());
    EXPECT_EQ(controller.modelState().value(), "Whisper Small \u00B7 488 MB download");
    controller.downloadModel();
    EXPECT_TRUE(controller.isDownloadingModel().value());
    EXPECT_EQ(controller.modelState().value(), "Connecting to the model host…");
    controller.trySample();
    EXPECT_EQ(controller.phase().value(), CapturePhase::idle);  // no run while downloading
    // Runs the transfer up to its closed gate; by then the progress callback the test calls next
    // is stored.
    queue.runUntilIdle();
    scripted->models->transferProgress(1.0);
    EXPECT_EQ(controller.modelState().value(), "Downloading 100%");
    // Opening lets the transfer add small to the installed list and return its path.
    scripted->models->transferring.open();
    queue.runUntilIdle();
    EXPECT_FALSE(controller.isDownloadingModel().value());
    EXPECT_TRUE(controller.isModelReady().value());
    EXPECT_EQ(controller.modelState().value(), "Whisper Small is installed.");
}

TEST_F(SessionControllerTest, ModelImportShowsItsFailureAndACancelShowsNone) {
    defaults.setString(Keys::whisperSize, "small");
    scripted->models->transferring.close();
    scripted->models->transferFailure = "The selected file is not Whisper Small.";
    SessionController& controller = make();
    controller.importModel("/home/me/model.bin");
    EXPECT_EQ(controller.modelState().value(), "Checking the selected model…");
    queue.runUntilIdle();
    // 0.429 shows as 42%: the fraction is cut, not rounded.
    scripted->models->transferProgress(0.429);
    EXPECT_EQ(controller.modelState().value(), "Checking 42%");
    EXPECT_EQ(scripted->models->imported, std::filesystem::path("/home/me/model.bin"));
    scripted->models->transferring.open();
    queue.runUntilIdle();
    // The thrown message becomes the model state word for word, and downloading ends.
    EXPECT_EQ(controller.modelState().value(), "The selected file is not Whisper Small.");
    EXPECT_FALSE(controller.isDownloadingModel().value());

    // transferFailure is still set, but the gate stays closed, so the cancel lands while the
    // transfer waits.
    scripted->models->transferring.close();
    controller.downloadModel();
    queue.runUntilIdle();
    controller.cancelModelDownload();
    queue.runUntilIdle();
    EXPECT_FALSE(controller.isDownloadingModel().value());
    // After a cancel the state goes back to the download offer rather than any error.
    EXPECT_EQ(controller.modelState().value(), "Whisper Small \u00B7 488 MB download");
}

TEST_F(SessionControllerTest, TranslationsAndTheirStatusReachTheConversation) {
    SessionController& controller = make();
    Uuid id = Uuid::random();
    controller.editLedger([&](CaptionLedger& ledger) {
        id = ledger.receive("Hola", true, CaptionLanguage::spanish, CaptionLanguage::english)->id;
    });
    int changes = 0;
    auto subscription = controller.ledgerChanges().subscribe([&](const CaptionLedger&) { ++changes; });
    // The result is matched to its line by id and fills that line's translation.
    scripted->translator->resultStream.send({id, "Hola", "Hello"});
    scripted->translator->status.set("Installing English…");
    EXPECT_EQ(controller.ledger().current()->translated, "Hello");
    EXPECT_EQ(controller.translationNotice().value(), "Installing English…");
    // Only one change reaches subscribers: the status message is published apart from the ledger.
    EXPECT_EQ(changes, 1);
    controller.clearTranscript();
    EXPECT_FALSE(controller.ledger().current());
    EXPECT_FALSE(controller.translationNotice().value());
}

}  // namespace
}  // namespace ondine
