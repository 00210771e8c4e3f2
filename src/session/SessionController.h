#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ledger/CaptionLedger.h"
#include "platform/EventStream.h"
#include "platform/LocaleServices.h"
#include "platform/MainQueue.h"
#include "platform/PreferencesStore.h"
#include "platform/Published.h"
#include "session/SessionServices.h"
#include "vocabulary/AudioSource.h"
#include "vocabulary/CaptionLanguage.h"
#include "vocabulary/CapturePhase.h"
#include "vocabulary/RecognitionBackend.h"
#include "whisper/models/CaptionPerformanceMode.h"
#include "whisper/models/ModelStore.h"
#include "whisper/models/WhisperModel.h"

namespace ondine {

namespace detail {
struct SessionState;
}

// The one controller of Ondine. It owns the settings and persists them, works
// out which languages and back ends can be offered, keeps the conversation,
// drives model downloads and imports, and runs captioning: starting audio
// capture and a recognition engine, turning every engine event into a change
// of the conversation and submitting captions for translation, switching
// languages without losing audio, and stopping gracefully or at once.
//
// The front ends observe its published state and call its operations;
// operations that are not allowed in the current phase are ignored. Engine
// events of a run that was stopped or replaced are dropped.
//
// Main queue only.
class SessionController {
public:
    // The languages a run captions with.
    struct LanguagePair {
        CaptionLanguage spoken;
        CaptionLanguage target;
        bool automatic = false;
        friend bool operator==(const LanguagePair&, const LanguagePair&) = default;
    };

    // Reads the settings from `defaults` and starts the look-ups of the
    // languages that can be offered. Nothing is captured until a start.
    SessionController(MainQueue& queue, PreferencesStore& defaults, SessionServices services);
    // Ends a run at once (no drain) and cancels every task of the controller.
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // --- Published state ---------------------------------------------------
    const Published<AudioSource>& source() const;
    const Published<std::string>& applicationID() const;
    const Published<CaptionLanguage>& spoken() const;
    const Published<CaptionLanguage>& target() const;
    const Published<bool>& autoDetect() const;
    const Published<RecognitionBackend>& engine() const;
    const Published<WhisperModel>& whisperSize() const;
    const Published<CaptionPerformanceMode>& performanceMode() const;
    const Published<bool>& identifyVoices() const;
    const Published<bool>& showOverlay() const;
    const Published<CapturePhase>& phase() const;
    const Published<std::optional<ModelStore::SampleSelection>>& sampleSelection() const;
    const Published<std::optional<std::string>>& notice() const;
    const Published<std::optional<std::string>>& translationNotice() const;
    const Published<bool>& isModelReady() const;
    const Published<bool>& isDownloadingModel() const;
    const Published<std::optional<std::string>>& modelState() const;
    // How far a model download or import has come, 0…1; none without one.
    const Published<std::optional<double>>& transferProgress() const;
    const Published<std::optional<std::set<CaptionLanguage>>>& nativeTargets() const;
    const Published<std::optional<std::set<CaptionLanguage>>>& reverseTargets() const;
    const Published<std::optional<std::map<CaptionLanguage, LocaleLanguage>>>& systemSourceLocales() const;
    const Published<bool>& isSwitchingLanguages() const;
    const Published<bool>& canDiscard() const;
    const Published<std::optional<int>>& pendingPhrases() const;

    // The conversation, and an event after every change of it.
    const CaptionLedger& ledger() const;
    const EventStream<CaptionLedger>& ledgerChanges() const;
    // Participant and speaker edits of the views: `change` calls the ledger's
    // operations, then the change is announced.
    void editLedger(const std::function<void(CaptionLedger&)>& change);
    SavedVoices& savedVoices();

    // --- Settings ------------------------------------------------------------
    void setSource(AudioSource source);
    void setApplicationID(std::string identifier);
    void setEngine(RecognitionBackend engine);
    void setWhisperSize(WhisperModel model);
    void setPerformanceMode(CaptionPerformanceMode mode);
    void setIdentifyVoices(bool on);

    // --- Derived state -----------------------------------------------------
    static std::vector<WhisperModel> whisperSizes();
    bool supportsAutoDetect() const;
    bool autoDetectActive() const;
    LanguagePair requestedPair() const;
    std::vector<RecognitionBackend> availableEngines() const;
    std::vector<CaptionLanguage> availableSources() const;
    std::vector<CaptionLanguage> availableTargets() const;
    std::optional<CaptionLanguage> swapSource() const;
    bool canSwap(CaptionLanguage from) const;
    bool canSwapLanguages() const;
    bool canChangeLanguages() const;
    bool showingSample() const;
    std::optional<CaptionLanguage> activeSampleTarget() const;
    // The running pair; none between runs.
    std::optional<LanguagePair> runningPair() const;

    // Status texts of the run.
    std::string emptyCaptionStatus() const;
    std::string stopStatus() const;
    std::string actionTitle() const;

    // --- Operations ------------------------------------------------------------
    // None means automatic detection.
    void chooseSpoken(std::optional<CaptionLanguage> language);
    void chooseTarget(CaptionLanguage language);
    void swapLanguages();
    void swapLanguages(CaptionLanguage from);

    void downloadModel();
    // `file` is the model file the user chose.
    void importModel(std::filesystem::path file);
    void cancelModelDownload();

    void setFloatingCaptions(bool shown);
    void showSavedOverlay();
    void clearTranscript();

    // The main button: starts, stops gracefully, cancels a switch or discards.
    void toggleCapture();
    // Stops a starting or running run: gracefully (its pending phrases are
    // finished) or at once, as when the main window closes.
    void stop(bool gracefully);
    void trySample();
    void discardPending();

private:
    std::shared_ptr<detail::SessionState> state_;
};

}  // namespace ondine
