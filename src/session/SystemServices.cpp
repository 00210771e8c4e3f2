// The session controller's collaborators on this computer: PulseAudio
// capture and playback, whisper.cpp and PocketSphinx, Apertium, the model
// store and the saved voices.

#include <utility>

#include "capture/AudioCapture.h"
#include "platform/AudioPlayer.h"
#include "platform/SerialQueue.h"
#include "session/SampleAudio.h"
#include "session/SessionServices.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/SpeechEngine.h"
#include "translation/TranslationServices.h"
#include "voices/SpeakerIdentification.h"
#include "whisper/engine/WhisperEngine.h"
#include "whisper/models/ModelTransfer.h"

namespace ondine {

namespace {

// Forwards each call to one AudioCapture made on the main queue; the wrapper keeps no state of its
// own.
class SystemCapture final : public CaptureService {
public:
    explicit SystemCapture(MainQueue& queue) : capture_(queue) {}
    Task<void> start(AudioSource source, std::optional<std::string> applicationID, OnBuffer onBuffer,
                     OnFailure onFailure) override {
        return capture_.start(source, std::move(applicationID), std::move(onBuffer), std::move(onFailure));
    }
    Task<void> stop() override { return capture_.stop(); }

private:
    AudioCapture capture_;
};

class SystemWhisper final : public WhisperService {
public:
    explicit SystemWhisper(MainQueue& queue) : engine_(queue) {}
    Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks) override {
        return engine_.start(std::move(options), std::move(callbacks));
    }
    Task<bool> finish(std::function<void(int)> onProgress) override { return engine_.finish(std::move(onProgress)); }
    // preservingModels goes straight through to the engine's stop.
    void stop(bool preservingModels) override { engine_.stop(preservingModels); }

private:
    WhisperEngine engine_;
};

class SystemSpeech final : public SpeechService {
public:
    // platform_ is declared before engine_, so it is built first and the engine receives a pointer
    // that is already set; swapping the two declarations would hand the engine an empty pointer.
    explicit SystemSpeech(MainQueue& queue)
        : platform_(std::make_shared<PocketSphinxPlatform>()), engine_(queue, platform_) {}
    Task<AudioInput> start(std::string locale, OnCaption onCaption, OnFailure onFailure) override {
        return engine_.start(std::move(locale), std::move(onCaption), std::move(onFailure));
    }
    void stop() override { engine_.stop(); }
    // Answers through the static SpeechEngine look-up on the shared platform, so it reads nothing
    // from the engine that runs captions.
    Task<std::map<CaptionLanguage, LocaleLanguage>> supportedSourceLocales() override {
        return localesOf(platform_);
    }

private:
    // The installed acoustic models are a look at a few folders: quick
    // enough to answer at once.
    static Task<std::map<CaptionLanguage, LocaleLanguage>> localesOf(std::shared_ptr<PocketSphinxPlatform> platform) {
        // The platform pointer is a by-value coroutine parameter, so the coroutine frame keeps its
        // own copy of the shared_ptr, and the platform stays alive for as long as the task does.
        co_return SpeechEngine::supportedSourceLocales(*platform);
    }

    std::shared_ptr<PocketSphinxPlatform> platform_;
    SpeechEngine engine_;
};

// Waits for a model transfer on its own thread; cancelling the waiting task
// cancels the transfer.
Task<std::filesystem::path> awaitTransfer(MainQueue& queue,
                                          std::function<std::unique_ptr<ModelTransfer>(
                                              std::function<void(ModelTransfer::Result)>)> begin) {
    // The completion callback holds its own references to finished and result, so both stay valid
    // if the callback fires after this frame is gone.
    auto finished = std::make_shared<Event>(queue);
    auto result = std::make_shared<ModelTransfer::Result>();
    // Keeping the returned transfer in a local ties it to this frame: destroying the awaiting task
    // destroys the transfer along with it.
    auto transfer = begin([finished, result](ModelTransfer::Result outcome) {
        *result = std::move(outcome);
        finished->set();
    });
    co_await finished->wait();
    // A stored error becomes the task's exception; otherwise the path is read as present.
    if (result->error) throw *result->error;
    co_return *result->path;
}

class SystemModels final : public ModelService {
public:
    // queue_ is kept because every download and import takes it along with its completion
    // callback.
    explicit SystemModels(MainQueue& queue) : queue_(queue), store_(ModelStore::product()) {}
    std::optional<std::filesystem::path> installedPath(WhisperModel model) const override {
        return store_.installedPath(model);
    }
    std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel preferred) const override {
        return store_.sampleSelection(preferred);
    }
    Task<std::filesystem::path> download(WhisperModel model, Progress progress) override {
        // The lambda captures this, so the SystemModels must outlive the transfer it starts; model
        // and progress are copied in.
        return awaitTransfer(queue_, [this, model, progress](auto done) {
            return store_.download(queue_, model, progress, std::move(done));
        });
    }
    Task<std::filesystem::path> importFile(std::filesystem::path file, WhisperModel model, Progress progress) override {
        return awaitTransfer(queue_, [this, file, model, progress](auto done) {
            return store_.importFile(queue_, file, model, progress, std::move(done));
        });
    }

private:
    MainQueue& queue_;
    ModelStore store_;
};

class SystemTranslationLanguages final : public TranslationLanguages {
public:
    // Only the full look-up needs the queue; suggestions are answered at once.
    explicit SystemTranslationLanguages(MainQueue& queue) : queue_(queue) {}
    Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(std::optional<CaptionLanguage> source) override {
        return TranslationServices::supportedTargets(queue_, source);
    }
    std::set<CaptionLanguage> suggestedTargets(std::optional<CaptionLanguage> source) const override {
        return TranslationServices::suggestedTargets(source);
    }

private:
    MainQueue& queue_;
};

class SystemSamplePlayback final : public SamplePlayback {
public:
    // Playback starts as soon as the object exists; any std::exception from building or starting
    // the player reaches playSample's catch.
    explicit SystemSamplePlayback(const std::filesystem::path& file) : player_(file) { player_.play(); }
    void stop() override { player_.stop(); }

private:
    AudioPlayer player_;
};

// Listing the applications asks the audio server: a round trip kept off the
// main queue.
Task<std::vector<CapturableApplication>> runningApplications(MainQueue& queue, std::shared_ptr<SerialQueue> worker) {
    // The listing runs as a job on worker, a serial queue, so two look-ups never query the audio
    // server at the same time.
    auto listing = onWorker(queue, *worker, [] { return CapturableApplication::running(); });
    co_return co_await listing;
}

}  // namespace

// queue is captured by reference in capturableApplications and streamSample, so the MainQueue must
// outlive the returned services.
SessionServices SessionServices::system(MainQueue& queue, PreferencesStore& defaults) {
    SessionServices services;
    services.capture = std::make_unique<SystemCapture>(queue);
    services.whisper = std::make_unique<SystemWhisper>(queue);
    services.speech = std::make_unique<SystemSpeech>(queue);
    // Can be empty; translationLanguages is set regardless, so code that translates has to check
    // translator itself.
    services.translator = TranslationServices::available(queue);
    services.translationLanguages = std::make_unique<SystemTranslationLanguages>(queue);
    services.models = std::make_unique<SystemModels>(queue);
    services.savedVoices = std::make_unique<SavedVoices>(defaults);
    services.speakerIdentificationAvailable = [] { return SpeakerIdentification::available(); };
    // One worker, made here and shared by every copy of capturableApplications.
    auto worker = std::make_shared<SerialQueue>("applications");
    services.capturableApplications = [&queue, worker] { return runningApplications(queue, worker); };
    services.sampleFile = []() -> std::optional<std::filesystem::path> {
        auto file = SampleAudio::builtInSample();
        // The check runs on every call, so a sample removed after start-up yields nullopt the next
        // time.
        if (!std::filesystem::exists(file)) return std::nullopt;
        return file;
    };
    services.playSample = [](const std::filesystem::path& file) -> std::unique_ptr<SamplePlayback> {
        // Without a player the sample is still captioned, only not heard.
        try {
            return std::make_unique<SystemSamplePlayback>(file);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    services.streamSample = [&queue](std::filesystem::path file, AudioInput input) {
        return SampleAudio::stream(queue, std::move(file), std::move(input));
    };
    return services;
}

}  // namespace ondine
