#pragma once

// The session controller's state, shared by its settings side
// (SessionController.cpp) and its run side (CaptionRun.cpp). Only those two
// include it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/SessionController.h"
#include "platform/SerialQueue.h"
#include "platform/Subscription.h"
#include "platform/Task.h"
#include "platform/Uuid.h"

namespace ondine::detail {

// What the whisper callbacks of one run last said about a clip, just before
// its caption.
struct ClipNotes {
    std::optional<std::pair<std::uint64_t, std::string>> detectedLanguage;  // clip, whisper code
    std::optional<std::pair<std::uint64_t, CaptionLedger::AudioRange>> clipRange;
};

// The values a run was started with; its start task and every callback of it
// carry them.
struct RunSettings {
    Uuid id;
    Uuid conversationID;
    bool automatic = false;
    CaptionLanguage spoken = CaptionLanguage::spanish;
    CaptionLanguage target = CaptionLanguage::english;
    RecognitionBackend backend = RecognitionBackend::whisper;
    std::int64_t offsetMilliseconds = 0;  // where a switched run continues; 0 for a fresh run
    bool fresh = true;
    std::shared_ptr<StartupAudioBuffer> buffer;  // none for a sample run
    AudioSource source = AudioSource::system;
    std::string applicationID;
    WhisperModel model = WhisperModel::base;
    bool identifySpeakers = false;
    bool sample = false;
    std::shared_ptr<ClipNotes> notes = std::make_shared<ClipNotes>();

    // Whisper renders English itself; every other pair of languages that
    // differ (or are detected) goes through the translation service.
    bool translates() const {
        return (automatic || spoken != target) &&
               !(backend == RecognitionBackend::whisper && target == CaptionLanguage::english);
    }
};

// A start task and the moment it has ended.
struct StartTask {
    TaskHandle handle;
    std::shared_ptr<Event> ended;
};

struct SessionState {
    SessionState(MainQueue& mainQueue, PreferencesStore& store, SessionServices collaborators)
        : queue(mainQueue),
          defaults(store),
          services(std::move(collaborators)),
          ledger([&mainQueue] { return mainQueue.nowSeconds(); }, services.newID) {}

    MainQueue& queue;
    PreferencesStore& defaults;
    SessionServices services;
    // Feeds held audio to a starting engine. Its jobs hold the startup buffer,
    // never this state.
    SerialQueue feeder{"audio feeder"};
    // Set when the controller goes: every task and callback then stops.
    bool closed = false;

    Published<AudioSource> source{AudioSource::system};
    Published<std::string> applicationID{""};
    Published<CaptionLanguage> spoken{CaptionLanguage::spanish};
    Published<CaptionLanguage> target{CaptionLanguage::english};
    Published<bool> autoDetect{true};
    Published<RecognitionBackend> engine{RecognitionBackend::whisper};
    Published<WhisperModel> whisperSize{WhisperModel::base};
    Published<CaptionPerformanceMode> performanceMode{CaptionPerformanceMode::balanced};
    Published<bool> identifyVoices{false};
    Published<bool> showOverlay{false};
    Published<CapturePhase> phase{CapturePhase::idle};
    Published<std::optional<ModelStore::SampleSelection>> sampleSelection;
    Published<std::optional<std::string>> notice;
    Published<std::optional<std::string>> translationNotice;
    Published<bool> isModelReady{false};
    Published<bool> isDownloadingModel{false};
    Published<std::optional<std::string>> modelState;
    Published<std::optional<double>> transferProgress;
    Published<std::optional<std::set<CaptionLanguage>>> nativeTargets;
    Published<std::optional<std::set<CaptionLanguage>>> reverseTargets;
    Published<std::optional<std::map<CaptionLanguage, LocaleLanguage>>> systemSourceLocales;
    Published<bool> isSwitchingLanguages{false};
    Published<bool> canDiscard{false};
    Published<std::optional<int>> pendingPhrases;

    CaptionLedger ledger;
    EventStream<CaptionLedger> ledgerChanges;

    // Look-ups and the model transfer; each replaces the one before.
    TaskHandle targetLookup;
    TaskHandle reverseLookup;
    TaskHandle sourceLookup;
    TaskHandle modelTransfer;

    // The run.
    Uuid conversationID = Uuid::random();
    Uuid epoch = Uuid::random();
    std::optional<SessionController::LanguagePair> runningPair;
    std::shared_ptr<StartupAudioBuffer> captureInput;
    std::optional<StartTask> startup;
    // The settings of the latest run, for its stop.
    std::optional<RunSettings> currentRun;
    // A fresh run's look-up of the chosen application, before it launches.
    TaskHandle preflight;
    // The stop that brings the phase back to idle.
    TaskHandle stopping;
    std::optional<std::pair<CaptionLedger, std::optional<ModelStore::SampleSelection>>> previousConversation;
    std::unique_ptr<SamplePlayback> samplePlayer;
    std::map<std::uint64_t, Uuid> clipLineIDs;

    std::vector<Subscription> subscriptions;

    void ledgerChanged() { ledgerChanges.send(ledger); }
};

// --- Shared between the two halves ---------------------------------------------

bool supportsAutoDetect(const SessionState& state);
bool autoDetectActive(const SessionState& state);
SessionController::LanguagePair requestedPair(const SessionState& state);
std::vector<CaptionLanguage> availableTargets(const SessionState& state);
bool isDownloading(const SessionState& state);

// Settings side.
void setSpoken(const std::shared_ptr<SessionState>& state, CaptionLanguage language);
void setTarget(const std::shared_ptr<SessionState>& state, CaptionLanguage language);
void setAutoDetect(const std::shared_ptr<SessionState>& state, bool on);
void refreshModelState(SessionState& state);
void showSavedOverlay(SessionState& state);

// Run side (CaptionRun.cpp).
void startRun(const std::shared_ptr<SessionState>& state, bool sample, std::optional<std::int64_t> continuingAt);
void stopRun(const std::shared_ptr<SessionState>& state, bool gracefully, std::optional<std::int64_t> switchingAt);
void applyLanguageChoice(const std::shared_ptr<SessionState>& state);
void discardPending(const std::shared_ptr<SessionState>& state);
void toggleCapture(const std::shared_ptr<SessionState>& state);
// Ends whatever runs at once, for the controller's destruction.
void closeSession(SessionState& state);

}  // namespace ondine::detail
