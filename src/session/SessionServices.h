#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/CapturableApplication.h"
#include "platform/AudioBuffer.h"
#include "platform/LocaleServices.h"
#include "platform/MainQueue.h"
#include "platform/PreferencesStore.h"
#include "platform/Task.h"
#include "session/StartupAudioBuffer.h"
#include "translation/TextTranslationService.h"
#include "vocabulary/AudioSource.h"
#include "vocabulary/CaptionLanguage.h"
#include "voices/SavedVoices.h"
#include "whisper/engine/WhisperEngine.h"
#include "whisper/models/ModelStore.h"
#include "whisper/models/WhisperModel.h"

namespace ondine {

// Everything the session controller drives, as the controller sees it. The
// application wires Ondine's real engines (SessionServices::system); tests and
// replays script each one, so every callback can be played in virtual time.

// Listening to one audio source (AudioCapture).
class CaptureService {
public:
    using OnBuffer = std::function<void(AudioBuffer)>;
    using OnFailure = std::function<void(const std::string&)>;
    virtual ~CaptureService() = default;
    // Buffers arrive on an audio thread; a failure while running on any thread.
    virtual Task<void> start(AudioSource source, std::optional<std::string> applicationID, OnBuffer onBuffer,
                             OnFailure onFailure) = 0;
    virtual Task<void> stop() = 0;
};

// Whisper recognition (WhisperEngine); callbacks arrive on the main queue.
class WhisperService {
public:
    virtual ~WhisperService() = default;
    virtual Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks) = 0;
    virtual Task<bool> finish(std::function<void(int finalsLeft)> onProgress) = 0;
    virtual void stop(bool preservingModels) = 0;
};

// The system speech back end (SpeechEngine); callbacks arrive on the main queue.
class SpeechService {
public:
    using OnCaption = std::function<void(const std::string& text, bool isFinal)>;
    using OnFailure = std::function<void(const std::string& sentence)>;
    virtual ~SpeechService() = default;
    virtual Task<AudioInput> start(std::string locale, OnCaption onCaption, OnFailure onFailure) = 0;
    virtual void stop() = 0;
    // The caption languages recognised on this computer, each with its locale.
    virtual Task<std::map<CaptionLanguage, LocaleLanguage>> supportedSourceLocales() = 0;
};

// The installed whisper models, their download and import (ModelStore).
class ModelService {
public:
    using Progress = std::function<void(double fraction)>;
    virtual ~ModelService() = default;
    virtual std::optional<std::filesystem::path> installedPath(WhisperModel model) const = 0;
    virtual std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel preferred) const = 0;
    // Both return the installed file or throw ModelStoreError; cancelling the
    // awaiting task cancels the transfer.
    virtual Task<std::filesystem::path> download(WhisperModel model, Progress progress) = 0;
    virtual Task<std::filesystem::path> importFile(std::filesystem::path file, WhisperModel model,
                                                   Progress progress) = 0;
};

// The languages the translation service offers (TranslationServices).
class TranslationLanguages {
public:
    virtual ~TranslationLanguages() = default;
    // Installed or installable targets; none when the platform reports no languages.
    virtual Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(std::optional<CaptionLanguage> source) = 0;
    // A quick answer from what is installed, for while the look-up runs.
    virtual std::set<CaptionLanguage> suggestedTargets(std::optional<CaptionLanguage> source) const = 0;
};

// Plays the built-in sample aloud during a sample run.
class SamplePlayback {
public:
    virtual ~SamplePlayback() = default;
    virtual void stop() = 0;
};

struct SessionServices {
    std::unique_ptr<CaptureService> capture;
    std::unique_ptr<WhisperService> whisper;
    std::unique_ptr<SpeechService> speech;
    // None when the computer offers no translation.
    std::unique_ptr<TextTranslationService> translator;
    std::unique_ptr<TranslationLanguages> translationLanguages;
    std::unique_ptr<ModelService> models;
    std::unique_ptr<SavedVoices> savedVoices;
    // Whether speaker identification can run (its library and model are installed).
    std::function<bool()> speakerIdentificationAvailable;
    // The applications that can be captured right now.
    std::function<Task<std::vector<CapturableApplication>>()> capturableApplications;
    // The built-in sample; none when the resource is missing.
    std::function<std::optional<std::filesystem::path>()> sampleFile;
    // Starts playing the sample aloud; none when no player can be made.
    std::function<std::unique_ptr<SamplePlayback>(const std::filesystem::path&)> playSample;
    // Feeds an audio file to an input at the pace it plays.
    std::function<Task<void>(std::filesystem::path, AudioInput)> streamSample;
    // Identifiers of new lines and participants (a replay draws the recorded sequence).
    std::function<Uuid()> newID = Uuid::random;

    // Ondine's own engines, stores and the system's audio and translation.
    static SessionServices system(MainQueue& queue, PreferencesStore& defaults);
};

}  // namespace ondine
