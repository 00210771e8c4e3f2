#pragma once

// Collaborators of the session controller whose every answer and callback a
// test plays by hand, on a ManualQueue, in virtual time.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/InMemoryPreferences.h"
#include "platform/Task.h"
#include "session/SessionServices.h"

namespace ondine::testing {

// A gate a scripted operation waits at when the test closes it; open by
// default, so operations finish at once.
class Gate {
public:
    explicit Gate(MainQueue& queue) : queue_(queue) {}
    // Replaces any earlier Event, so passes that begin after this call wait on the new one until
    // open().
    void close() { event_ = std::make_shared<Event>(queue_); }
    // Does nothing if the gate was never closed; otherwise sets the current Event and keeps it in
    // place rather than clearing it.
    void open() {
        if (event_) event_->set();
    }
    Task<void> pass() {
        // The pointer is copied first, so the waiting coroutine keeps its Event alive even if
        // close() replaces event_ meanwhile; with no Event the pass completes without waiting.
        if (auto event = event_) co_await event->wait();
    }

private:
    MainQueue& queue_;
    std::shared_ptr<Event> event_;
};

// start keeps the source, application and both callbacks so a test can push buffers or report a
// failure by calling them itself; stop only logs and counts.
struct ScriptedCapture final : CaptureService {
    explicit ScriptedCapture(MainQueue& queue) : gate(queue) {}
    // The failure message is copied when start is called, so setting failure afterwards does not
    // change a start already waiting; the gate is taken by reference, so this object must outlive
    // the returned task.
    Task<void> start(AudioSource source, std::optional<std::string> application, OnBuffer buffers,
                     OnFailure failures) override {
        // log starts null and must be set before any call, as ScriptedServices does.
        log->push_back("capture.start");
        startedSource = source;
        startedApplication = std::move(application);
        onBuffer = std::move(buffers);
        onFailure = std::move(failures);
        return passing(gate, failure);
    }
    Task<void> stop() override {
        log->push_back("capture.stop");
        ++stops;
        return done();
    }
    static Task<void> passing(Gate& gate, std::optional<std::string> failure) {
        co_await gate.pass();
        if (failure) throw std::runtime_error(*failure);
    }
    static Task<void> done() { co_return; }

    std::shared_ptr<std::vector<std::string>> log;
    Gate gate;
    std::optional<std::string> failure;
    AudioSource startedSource = AudioSource::system;
    std::optional<std::string> startedApplication;
    OnBuffer onBuffer;
    OnFailure onFailure;
    int stops = 0;
};

// Everything fed to an engine's input, in order.
struct FedAudio {
    // Lets feed and read be called from different threads.
    std::mutex lock;
    std::vector<float> tags;
    void feed(const AudioBuffer& buffer) {
        std::lock_guard guard(lock);
        // One tag per buffer: the first sample of channel 0, or -1 for a buffer with no frames, so
        // a test can tell which buffers arrived and in what order.
        tags.push_back(buffer.frameLength() > 0 ? buffer.samples<float>(0)[0] : -1);
    }
    std::vector<float> read() {
        std::lock_guard guard(lock);
        // Returns a copy taken under the lock, never the live vector.
        return tags;
    }
};

// start hands back an audio sink only after gate passes; finish waits on the separate draining
// gate and then answers with *drainComplete.
struct ScriptedWhisper final : WhisperService {
    explicit ScriptedWhisper(MainQueue& queue) : gate(queue), draining(queue) {}
    Task<WhisperAudioSink> start(WhisperRunOptions run, WhisperRunCallbacks events) override {
        log->push_back("whisper.start");
        options.push_back(run);
        callbacks = std::move(events);
        // fed is shared, so the returned sink keeps its FedAudio alive even after this object is
        // gone.
        return starting(gate, failure, fed);
    }
    Task<bool> finish(std::function<void(int)> onProgress) override {
        log->push_back("whisper.finish");
        progress = std::move(onProgress);
        // drainComplete is shared and read only after draining passes, so a value set while that
        // gate is closed still decides the answer.
        return finishing(draining, drainComplete);
    }
    void stop(bool preservingModels) override {
        // The two kinds of stop are logged apart so a test can tell whether models were kept.
        log->push_back(preservingModels ? "whisper.stop(keep)" : "whisper.stop");
    }
    static Task<WhisperAudioSink> starting(Gate& gate, std::optional<std::string> failure,
                                           std::shared_ptr<FedAudio> fed) {
        co_await gate.pass();
        if (failure) throw std::runtime_error(*failure);
        co_return [fed](const AudioBuffer& buffer) { fed->feed(buffer); };
    }
    static Task<bool> finishing(Gate& gate, std::shared_ptr<bool> complete) {
        co_await gate.pass();
        co_return *complete;
    }

    std::shared_ptr<std::vector<std::string>> log;
    Gate gate;
    Gate draining;
    std::optional<std::string> failure;
    std::shared_ptr<bool> drainComplete = std::make_shared<bool>(true);
    std::shared_ptr<FedAudio> fed = std::make_shared<FedAudio>();
    std::vector<WhisperRunOptions> options;
    WhisperRunCallbacks callbacks;
    std::function<void(int)> progress;
};

struct ScriptedSpeech final : SpeechService {
    explicit ScriptedSpeech(MainQueue& queue) : gate(queue) {}
    Task<AudioInput> start(std::string locale, OnCaption caption, OnFailure failure) override {
        log->push_back("speech.start");
        locales.push_back(std::move(locale));
        onCaption = std::move(caption);
        onFailure = std::move(failure);
        return starting(gate, fed);
    }
    void stop() override { log->push_back("speech.stop"); }
    Task<std::map<CaptionLanguage, LocaleLanguage>> supportedSourceLocales() override { return answer(supported); }
    static Task<AudioInput> starting(Gate& gate, std::shared_ptr<FedAudio> fed) {
        co_await gate.pass();
        co_return [fed](const AudioBuffer& buffer) { fed->feed(buffer); };
    }
    static Task<std::map<CaptionLanguage, LocaleLanguage>> answer(std::map<CaptionLanguage, LocaleLanguage> value) {
        co_return value;
    }

    std::shared_ptr<std::vector<std::string>> log;
    Gate gate;
    std::shared_ptr<FedAudio> fed = std::make_shared<FedAudio>();
    // Only English and French are supported by default, so anything else must fall back on them.
    std::map<CaptionLanguage, LocaleLanguage> supported{{CaptionLanguage::english, {"en-US", "en", std::nullopt}},
                                                        {CaptionLanguage::french, {"fr-FR", "fr", std::nullopt}}};
    std::vector<std::string> locales;
    OnCaption onCaption;
    OnFailure onFailure;
};

// A model counts as installed while it is listed in installed; download and import share one
// transfer path held by the transferring gate.
struct ScriptedModels final : ModelService {
    explicit ScriptedModels(MainQueue& queue) : transferring(queue) {}
    std::optional<std::filesystem::path> installedPath(WhisperModel model) const override {
        if (!isInstalled(model)) return std::nullopt;
        return std::filesystem::path("/models") / model.filename();
    }
    std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel preferred) const override {
        // The choice itself is left to ModelStore::SampleSelection::choose, fed the same installed
        // check.
        return ModelStore::SampleSelection::choose(preferred, [this](WhisperModel m) { return isInstalled(m); });
    }
    Task<std::filesystem::path> download(WhisperModel model, Progress progress) override {
        transferProgress = std::move(progress);
        return transfer(*this, model);
    }
    Task<std::filesystem::path> importFile(std::filesystem::path file, WhisperModel model, Progress progress) override {
        imported = std::move(file);
        transferProgress = std::move(progress);
        return transfer(*this, model);
    }
    // models is taken by reference, so transferFailure is read only after the gate opens: a
    // message set while the transfer waits still fails it. On success the model is appended, even
    // if already listed, and its path returned; the dereference holds because the model was just
    // added.
    static Task<std::filesystem::path> transfer(ScriptedModels& models, WhisperModel model) {
        co_await models.transferring.pass();
        if (models.transferFailure) throw std::runtime_error(*models.transferFailure);
        models.installed.push_back(model);
        co_return *models.installedPath(model);
    }

    bool isInstalled(WhisperModel model) const {
        return std::find(installed.begin(), installed.end(), model) != installed.end();
    }

    // Only base starts installed; any other size needs a transfer before installedPath answers.
    std::vector<WhisperModel> installed{WhisperModel::base};
    Gate transferring;
    std::optional<std::string> transferFailure;
    std::optional<std::filesystem::path> imported;
    Progress transferProgress;
};

struct ScriptedTranslator final : TextTranslationService {
    explicit ScriptedTranslator(MainQueue& queue) : finishing(queue) {}
    struct Submission {
        std::string text;
        Uuid id;
        bool isFinal;
        std::optional<std::string> detectedSource;
    };
    const EventStream<CaptionTranslationResult>& results() const override { return resultStream; }
    const EventStream<CaptionTranslationFailure>& failures() const override { return failureStream; }
    const Published<std::optional<std::string>>& messages() const override { return status; }
    void start(std::optional<std::string> source, std::string target) override {
        // A missing source is logged as auto.
        log->push_back("translator.start " + source.value_or("auto") + ">" + target);
    }
    void stop() override { log->push_back("translator.stop"); }
    Task<void> finish(bool switchingLanguages) override {
        log->push_back(switchingLanguages ? "translator.finish(switch)" : "translator.finish");
        // finish completes only once the finishing gate passes.
        return finishing.pass();
    }
    void submit(std::string_view text, const Uuid& id, bool isFinal, std::optional<std::string> detected) override {
        submissions.push_back({std::string(text), id, isFinal, std::move(detected)});
    }

    std::shared_ptr<std::vector<std::string>> log;
    Gate finishing;
    EventStream<CaptionTranslationResult> resultStream;
    EventStream<CaptionTranslationFailure> failureStream;
    Published<std::optional<std::string>> status;
    std::vector<Submission> submissions;
};

struct ScriptedLanguages final : TranslationLanguages {
    explicit ScriptedLanguages(MainQueue& queue) : gate(queue) {}
    Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(std::optional<CaptionLanguage> source) override {
        // Targets are looked up when the call is made, before the gate, so changing pairs while a
        // look-up waits leaves its answer as it was; the answer always holds a set, never an empty
        // optional.
        return answer(gate, targetsFrom(source));
    }
    // The same suggestions are returned whatever the source.
    std::set<CaptionLanguage> suggestedTargets(std::optional<CaptionLanguage>) const override { return suggested; }
    std::set<CaptionLanguage> targetsFrom(std::optional<CaptionLanguage> source) const {
        const auto found = pairs.find(source);
        // A source with no entry yields an empty set.
        return found == pairs.end() ? std::set<CaptionLanguage>{} : found->second;
    }
    static Task<std::optional<std::set<CaptionLanguage>>> answer(Gate& gate, std::set<CaptionLanguage> targets) {
        co_await gate.pass();
        co_return targets;
    }

    Gate gate;
    // What each source (none: detected per caption) translates into.
    std::map<std::optional<CaptionLanguage>, std::set<CaptionLanguage>> pairs{
        {std::nullopt, {CaptionLanguage::english, CaptionLanguage::spanish, CaptionLanguage::french}},
        {CaptionLanguage::spanish, {CaptionLanguage::english, CaptionLanguage::french}},
        {CaptionLanguage::english, {CaptionLanguage::spanish, CaptionLanguage::french}},
        {CaptionLanguage::french, {CaptionLanguage::english, CaptionLanguage::spanish}}};
    std::set<CaptionLanguage> suggested;
};

// Each play makes a new one; stop only logs.
struct ScriptedSample final : SamplePlayback {
    explicit ScriptedSample(std::shared_ptr<std::vector<std::string>> events) : log(std::move(events)) {}
    void stop() override { log->push_back("sample.stop"); }
    std::shared_ptr<std::vector<std::string>> log;
};

// Every scripted collaborator, and the services that lend them to a
// controller (which then owns them; the pointers here stay valid while it lives).
struct ScriptedServices {
    // The raw pointers are taken before ownership moves into services, so they stay usable after
    // the move for as long as the owner lives.
    explicit ScriptedServices(MainQueue& queue, const std::filesystem::path& voicesFolder, bool translates = true)
        : sampleGate(queue) {
        auto capture = std::make_unique<ScriptedCapture>(queue);
        auto whisperService = std::make_unique<ScriptedWhisper>(queue);
        auto speechService = std::make_unique<ScriptedSpeech>(queue);
        auto modelService = std::make_unique<ScriptedModels>(queue);
        auto languageService = std::make_unique<ScriptedLanguages>(queue);
        // One log across capture, Whisper, speech and, below, the translator keeps the relative
        // order of their calls.
        capture->log = whisperService->log = speechService->log = log;
        audio = capture.get();
        whisper = whisperService.get();
        speech = speechService.get();
        models = modelService.get();
        languages = languageService.get();
        services.capture = std::move(capture);
        services.whisper = std::move(whisperService);
        services.speech = std::move(speechService);
        services.models = std::move(modelService);
        services.translationLanguages = std::move(languageService);
        // Without translation, translator stays null and services.translator is left unset.
        if (translates) {
            auto translatorService = std::make_unique<ScriptedTranslator>(queue);
            translatorService->log = log;
            translator = translatorService.get();
            services.translator = std::move(translatorService);
        }
        services.savedVoices = std::make_unique<SavedVoices>(voicePreferences, voicesFolder);
        // These lambdas capture this, so ScriptedServices must outlive whatever holds services;
        // they read the fields when called, so changing voicesAvailable, applications or sample
        // later counts from the next call.
        services.speakerIdentificationAvailable = [this] { return voicesAvailable; };
        services.capturableApplications = [this] { return listApplications(applications); };
        services.sampleFile = [this] { return sample; };
        services.playSample = [this](const std::filesystem::path&) -> std::unique_ptr<SamplePlayback> {
            log->push_back("sample.play");
            return std::make_unique<ScriptedSample>(log);
        };
        services.streamSample = [this](std::filesystem::path, AudioInput input) {
            log->push_back("sample.stream");
            sampleInput = std::move(input);
            // While sampleGate is open the stream finishes at once; while it is closed the test
            // can push audio through sampleInput.
            return sampleGate.pass();
        };
    }
    static Task<std::vector<CapturableApplication>> listApplications(std::vector<CapturableApplication> running) {
        co_return running;
    }

    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    InMemoryPreferences voicePreferences;
    SessionServices services;
    ScriptedCapture* audio = nullptr;
    ScriptedWhisper* whisper = nullptr;
    ScriptedSpeech* speech = nullptr;
    ScriptedModels* models = nullptr;
    ScriptedLanguages* languages = nullptr;
    ScriptedTranslator* translator = nullptr;
    bool voicesAvailable = false;
    std::vector<CapturableApplication> applications;
    // Set to nullopt to offer no sample file.
    std::optional<std::filesystem::path> sample = std::filesystem::path("/resources/SampleSpanish.wav");
    Gate sampleGate;
    AudioInput sampleInput;
};

}  // namespace ondine::testing
