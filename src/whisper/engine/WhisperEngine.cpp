#include "whisper/engine/WhisperEngine.h"

#include <span>
#include <system_error>
#include <utility>

#include "platform/SerialQueue.h"
#include "platform/SystemMemory.h"
#include "voices/SpeakerIdentification.h"
#include "whisper/bridge/WhisperIssue.h"
#include "whisper/bridge/WhisperModelHandle.h"
#include "whisper/decoder/WhisperMicrophoneInput.h"

namespace ondine {

namespace detail {

// The models of a run, kept for the next one when asked to.
struct WhisperResources {
    std::filesystem::path modelPath;
    std::shared_ptr<WhisperBridge> model;
    std::shared_ptr<WhisperBridge> preview;
    std::shared_ptr<SpeakerIdentification> voices;
};

struct WhisperEngineState {
    WhisperEngineState(MainQueue& mainQueue, WhisperEngineServices engineServices)
        : queue(mainQueue), services(std::move(engineServices)) {
        if (!services.loader) {
            loadQueue = std::make_unique<SerialQueue>("ondine.load");
            services.loader = [worker = loadQueue.get()](std::function<void()> job) { worker->post(std::move(job)); };
        }
        if (!services.inference) {
            inferenceQueue = std::make_unique<SerialQueue>("ondine.whisper");
            services.inference = [worker = inferenceQueue.get()](std::function<void()> loop) {
                worker->post(std::move(loop));
            };
        }
    }

    MainQueue& queue;
    WhisperEngineServices services;
    // The current run's identity; every stop draws a new one.
    Uuid epoch = Uuid::random();
    std::shared_ptr<WhisperMicrophoneInput> input;
    std::optional<WhisperResources> resources;
    bool drained = false;
    // The engine's own threads, when the services bring none. Their jobs
    // never hold this state, so it, and these with it, always go on the main
    // queue. Declared last, so they are joined first: a cancelled decode
    // ends within one step, a model load when it is done.
    std::unique_ptr<SerialQueue> loadQueue;
    std::unique_ptr<SerialQueue> inferenceQueue;
};

}  // namespace detail

namespace {

using detail::WhisperEngineState;
using detail::WhisperResources;

// The same file, however the two paths spell it.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const auto first = std::filesystem::weakly_canonical(a, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    const auto second = std::filesystem::weakly_canonical(b, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    return first == second;
}

// Whether the run `run` was stopped or replaced while it waited.
bool superseded(const WhisperEngineState& state, const Uuid& run) { return state.epoch != run; }

// Whether `run` is still the current run of an engine that still exists.
bool isCurrentRun(const std::weak_ptr<WhisperEngineState>& engine, const Uuid& run) {
    const auto state = engine.lock();
    return state && !superseded(*state, run);
}

// `function`, forwarding only while `run` is current; empty stays empty.
template <class Function>
Function forCurrentRun(const std::weak_ptr<WhisperEngineState>& engine, const Uuid& run, Function function) {
    if (!function) return {};
    return [engine, run, function](auto&&... arguments) {
        if (isCurrentRun(engine, run)) function(arguments...);
    };
}

// Opens a model file. Whatever else goes wrong while a model loads (memory
// above all) is the same failure for the user.
std::shared_ptr<WhisperBridge> openModel(const WhisperEngineServices& services, const std::filesystem::path& path) {
    try {
        return services.openModel(path);
    } catch (const WhisperIssue&) {
        throw;
    } catch (...) {
        throw WhisperIssue(std::string(WhisperIssue::modelUnavailable));
    }
}

// Speaker identification over the installed voices; nothing when it cannot start, for whatever reason.
std::shared_ptr<SpeakerIdentification> makeVoices(const WhisperEngineServices& services) {
    try {
        return services.makeVoices();
    } catch (...) {
        return nullptr;
    }
}

// Blocking, on the loader: opens (or keeps) the models of a run.
WhisperResources load(const WhisperEngineServices& services, const WhisperRunOptions& options,
                      std::optional<WhisperResources> kept) {
    WhisperResources resources{.modelPath = options.modelPath, .model = nullptr, .preview = nullptr, .voices = nullptr};
    if (kept) {
        // The last run's cancellation and finalisation marks would stop
        // every decode of this one.
        kept->model->resetSegment();
        if (kept->preview) kept->preview->resetSegment();
        resources.model = kept->model;
        resources.preview = kept->preview;
        resources.voices = kept->voices;
    } else {
        resources.model = openModel(services, options.modelPath);
    }

    // A preview model only pays off beside a large primary model, when the
    // captions are wanted in English, and when it fits in memory beside it.
    const bool cantoneseWithoutDetection = !options.autoDetect && options.spoken == CaptionLanguage::cantonese;
    if (!resources.preview && resources.model->large() && options.target == CaptionLanguage::english &&
        !cantoneseWithoutDetection && options.previewModelPath && !sameFile(*options.previewModelPath, options.modelPath)) {
        const std::optional<std::uint64_t> memory = services.availableMemory();
        if (memory && *memory >= WhisperEngine::previewMemory) {
            try {
                resources.preview = openModel(services, *options.previewModelPath);
            } catch (const WhisperIssue&) {
                // The run works without it, only with slower partial captions.
            }
        }
    }

    if (!options.identifySpeakers) {
        resources.voices = nullptr;
    } else if (!resources.voices) {
        resources.voices = makeVoices(services);
        if (!resources.voices) throw WhisperIssue(std::string(SpeakerIdentification::loadFailureMessage));
    }
    return resources;
}

Task<WhisperResources> loadResources(std::shared_ptr<WhisperEngineState> state, WhisperRunOptions options,
                                     std::optional<WhisperResources> kept) {
    auto loading = onWorker(state->queue, state->services.loader,
                            [services = state->services, options = std::move(options), kept = std::move(kept)] {
                                return load(services, options, kept);
                            });
    co_return co_await loading;
}

// The run's callbacks as the decoder calls them, each dropped once the run
// is no longer current.
WhisperDecoderCallbacks decoderCallbacks(const std::weak_ptr<WhisperEngineState>& engine, const Uuid& run,
                                         WhisperRunCallbacks callbacks) {
    return {
        .onAudioRange = forCurrentRun(engine, run, std::move(callbacks.onAudioRange)),
        .onCaption =
            [engine, run, onSourceLanguage = std::move(callbacks.onSourceLanguage),
             onCaption = std::move(callbacks.onCaption)](std::uint64_t id, const std::string& text, bool isFinal,
                                                         bool sourceEqualsTarget, const std::string& language) {
                if (isCurrentRun(engine, run) && onSourceLanguage) onSourceLanguage(id, language);
                // The owner may have stopped the run on hearing the language.
                if (isCurrentRun(engine, run) && onCaption) onCaption(id, text, isFinal, sourceEqualsTarget);
            },
        .onEnglish = forCurrentRun(engine, run, std::move(callbacks.onEnglish)),
        .onEnglishDraft = forCurrentRun(engine, run, std::move(callbacks.onEnglishDraft)),
        .onEnglishFirst = forCurrentRun(engine, run, std::move(callbacks.onEnglishFirst)),
        .onFailure = forCurrentRun(engine, run, std::move(callbacks.onFailure)),
        .onBacklog = forCurrentRun(engine, run, std::move(callbacks.onBacklog)),
        .onClipDecoded = forCurrentRun(engine, run, std::move(callbacks.onClipDecoded)),
        .onPhraseClosed = forCurrentRun(engine, run, std::move(callbacks.onPhraseClosed)),
    };
}

// Identifies the speaker of each final phrase with the run's voices, on the
// inference thread. What it finds is posted from there, so it reaches the
// owner after the phrase's caption, and only while the run is current.
WhisperDecoder::SpeakerIdentifier speakerIdentifier(MainQueue& queue, const std::weak_ptr<WhisperEngineState>& engine,
                                                    const Uuid& run, std::shared_ptr<SpeakerIdentification> voices,
                                                    decltype(WhisperRunCallbacks::onSpeaker) onSpeaker,
                                                    decltype(WhisperRunCallbacks::onVoiceEvidence) onEvidence) {
    if (!voices) return {};
    return [&queue, voices, onSpeaker = forCurrentRun(engine, run, std::move(onSpeaker)),
            onEvidence = forCurrentRun(engine, run, std::move(onEvidence))](std::uint64_t id,
                                                                            std::span<const float> samples) {
        const std::optional<int> speaker = voices->identify(samples);
        const std::optional<SpeakerEvidence> evidence = voices->lastEvidence();
        queue.post([onSpeaker, onEvidence, id, speaker, evidence] {
            if (onSpeaker) onSpeaker(id, speaker);
            if (onEvidence && evidence) onEvidence(id, *evidence);
        });
    };
}

void stopRun(WhisperEngineState& state, bool preservingModels) {
    state.epoch = Uuid::random();
    if (state.input) state.input->stop();
    state.input.reset();
    if (!(preservingModels && state.drained)) {
        state.resources.reset();
        state.drained = false;
    }
}

Task<WhisperAudioSink> startRun(std::shared_ptr<WhisperEngineState> state, WhisperRunOptions options,
                                WhisperRunCallbacks callbacks) {
    std::optional<WhisperResources> kept;
    if (options.reusingModels && state->drained && state->resources && state->resources->modelPath == options.modelPath)
        kept = state->resources;
    stopRun(*state, false);
    const Uuid run = state->epoch;

    auto loaded = co_await attempt(loadResources(state, options, std::move(kept)));
    // A newer start or a stop replaced this run while it loaded: whatever it
    // loaded, or whatever went wrong, no longer concerns anybody.
    if (superseded(*state, run)) throw TaskCancelled();
    state->resources = std::move(loaded.value());  // rethrows the load's error

    const WhisperResources& resources = *state->resources;
    const WhisperDecoder::Settings settings{
        .mode = options.mode,
        .spoken = std::string(options.spoken.whisperCode()),
        .target = std::string(options.target.whisperCode()),
        .autoDetect = options.autoDetect,
        .stallLimit = state->services.stallLimit,
    };
    const std::weak_ptr<WhisperEngineState> engine = state;
    auto identifySpeaker = speakerIdentifier(state->queue, engine, run, resources.voices,
                                             std::move(callbacks.onSpeaker), std::move(callbacks.onVoiceEvidence));
    auto forDecoder = decoderCallbacks(engine, run, std::move(callbacks));
    auto decoder = WhisperDecoder::create(state->queue, resources.model, resources.preview, settings,
                                          std::move(identifySpeaker), std::move(forDecoder), state->services.inference);
    state->input = std::make_shared<WhisperMicrophoneInput>(std::move(decoder), options.mode);
    co_return [input = state->input](const AudioBuffer& buffer) { input->append(buffer); };
}

Task<bool> finishRun(std::shared_ptr<WhisperEngineState> state, std::function<void(int finalsLeft)> onProgress) {
    const auto input = state->input;
    if (!input) co_return true;
    const Uuid run = state->epoch;
    input->sealInput();
    const bool drained = co_await input->worker()->finish(std::move(onProgress));
    // Only the drain of the current run decides whether its models may be kept.
    if (!superseded(*state, run)) state->drained = drained;
    co_return drained;
}

// Holds the state, and with it the inference thread, until the loop has ended.
Task<void> waitUntilIdle(std::shared_ptr<WhisperEngineState> state) {
    const auto input = state->input;
    if (!input) co_return;
    co_await input->worker()->idle();
}

}  // namespace

WhisperEngineServices WhisperEngineServices::system() {
    return system(SpeakerIdentification::Installation::ofThisBuild());
}

WhisperEngineServices WhisperEngineServices::system(SpeakerIdentification::Installation voices) {
    return {
        .openModel = [](const std::filesystem::path& path) -> std::shared_ptr<WhisperBridge> {
            return WhisperModelHandle::open(path);
        },
        .makeVoices = [voices = std::move(voices)]() -> std::shared_ptr<SpeakerIdentification> {
            return SpeakerIdentification::create(voices);
        },
        .availableMemory = [] { return availableMemoryBytes(); },
        .loader = {},
        .inference = {},
        .stallLimit = {},
    };
}

WhisperEngine::WhisperEngine(MainQueue& queue, WhisperEngineServices services)
    : state_(std::make_shared<WhisperEngineState>(queue, std::move(services))) {}

WhisperEngine::~WhisperEngine() { stop(false); }

Task<WhisperAudioSink> WhisperEngine::start(WhisperRunOptions options, WhisperRunCallbacks callbacks) {
    assertOnMainQueue(state_->queue);
    return startRun(state_, std::move(options), std::move(callbacks));
}

void WhisperEngine::stop(bool preservingModels) {
    assertOnMainQueue(state_->queue);
    stopRun(*state_, preservingModels);
}

Task<bool> WhisperEngine::finish(std::function<void(int finalsLeft)> onProgress) {
    assertOnMainQueue(state_->queue);
    return finishRun(state_, std::move(onProgress));
}

Task<void> WhisperEngine::idle() {
    assertOnMainQueue(state_->queue);
    return waitUntilIdle(state_);
}

const Uuid& WhisperEngine::epoch() const {
    assertOnMainQueue(state_->queue);
    return state_->epoch;
}

bool WhisperEngine::isRunning() const {
    assertOnMainQueue(state_->queue);
    return state_->input != nullptr;
}

bool WhisperEngine::hasModels() const {
    assertOnMainQueue(state_->queue);
    return state_->resources.has_value();
}

bool WhisperEngine::hasPreviewModel() const {
    assertOnMainQueue(state_->queue);
    return state_->resources && state_->resources->preview;
}

bool WhisperEngine::drained() const {
    assertOnMainQueue(state_->queue);
    return state_->drained;
}

std::optional<WhisperDecoder::Snapshot> WhisperEngine::decoderSnapshot() const {
    assertOnMainQueue(state_->queue);
    if (!state_->input) return std::nullopt;
    return state_->input->worker()->snapshot();
}

}  // namespace ondine
