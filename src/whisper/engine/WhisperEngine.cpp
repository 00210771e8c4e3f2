#include "whisper/engine/WhisperEngine.h"

#include <system_error>
#include <utility>

#include "platform/SystemMemory.h"
#include "voices/SpeakerIdentification.h"
#include "whisper/bridge/WhisperIssue.h"
#include "whisper/bridge/WhisperModelHandle.h"
#include "whisper/decoder/WhisperMicrophoneInput.h"

namespace ondine {

namespace {

// The same file, however the two paths spell it.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const auto first = std::filesystem::weakly_canonical(a, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    const auto second = std::filesystem::weakly_canonical(b, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    return first == second;
}

}  // namespace

WhisperEngineServices WhisperEngineServices::system() {
    return {
        .openModel = [](const std::filesystem::path& url) -> std::shared_ptr<WhisperBridge> {
            return WhisperModelHandle::open(url);
        },
        .makeVoices = []() -> std::shared_ptr<SpeakerIdentification> { return SpeakerIdentification::create(); },
        .availableMemory = [] { return availableMemoryBytes(); },
        .loader = {},
        .inference = {},
    };
}

WhisperEngine::WhisperEngine(MainQueue& queue, WhisperEngineServices services)
    : queue_(queue), services_(std::move(services)) {
    if (!services_.loader) {
        loadQueue_ = std::make_unique<SerialQueue>("ondine.load");
        services_.loader = [queue = loadQueue_.get()](std::function<void()> job) { queue->post(std::move(job)); };
    }
    if (!services_.inference) {
        inferenceQueue_ = std::make_unique<SerialQueue>("ondine.whisper");
        services_.inference = [queue = inferenceQueue_.get()](std::function<void()> loop) {
            queue->post(std::move(loop));
        };
    }
}

WhisperEngine::~WhisperEngine() { stop(false); }

Task<WhisperAudioSink> WhisperEngine::start(WhisperRunOptions options, WhisperRunCallbacks callbacks) {
    std::optional<Resources> kept;
    if (options.reusingModels && drained_ && resources_ && resources_->url == options.modelURL) kept = resources_;
    stop(false);
    const Uuid run = epoch_;
    const std::weak_ptr<int> alive = lifetime_;

    auto loading = onWorker(queue_, services_.loader,
                            [services = services_, options, kept] { return load(services, options, kept); });
    std::optional<Resources> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await loading;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A newer start or a stop replaced this run while it loaded: whatever it
    // loaded, or whatever went wrong, no longer concerns anybody.
    if (alive.expired() || epoch_ != run) throw TaskCancelled();
    if (failure) std::rethrow_exception(failure);

    resources_ = std::move(loaded);
    const WhisperDecoder::Settings settings{
        .mode = options.mode,
        .spoken = std::string(options.spoken.whisperCode()),
        .target = std::string(options.target.whisperCode()),
        .autoDetect = options.autoDetect,
    };
    WhisperDecoder::SpeakerIdentifier identifySpeaker;
    auto decoderCallbacks = wrap(std::move(callbacks), resources_->voices, identifySpeaker);
    auto decoder = WhisperDecoder::create(queue_, resources_->model, resources_->preview, settings,
                                          std::move(identifySpeaker), std::move(decoderCallbacks), services_.inference);
    input_ = std::make_shared<WhisperMicrophoneInput>(std::move(decoder), options.mode);
    co_return [input = input_](const AudioBuffer& buffer) { input->append(buffer); };
}

WhisperEngine::Resources WhisperEngine::load(const WhisperEngineServices& services, const WhisperRunOptions& options,
                                             std::optional<Resources> kept) {
    Resources resources{.url = options.modelURL, .model = nullptr, .preview = nullptr, .voices = nullptr};
    if (kept) {
        // The last run's cancellation and finalisation marks would stop
        // every decode of this one.
        kept->model->resetSegment();
        if (kept->preview) kept->preview->resetSegment();
        resources.model = kept->model;
        resources.preview = kept->preview;
        resources.voices = kept->voices;
    } else {
        resources.model = services.openModel(options.modelURL);
    }

    // A preview model only pays off beside a large primary model, when the
    // captions are wanted in English, and when it fits in memory beside it.
    const bool cantoneseWithoutDetection = !options.autoDetect && options.spoken == CaptionLanguage::cantonese;
    if (!resources.preview && resources.model->large() && options.target == CaptionLanguage::english &&
        !cantoneseWithoutDetection && options.previewModelURL && !sameFile(*options.previewModelURL, options.modelURL)) {
        const std::optional<std::uint64_t> memory = services.availableMemory();
        if (memory && *memory >= previewMemory) {
            try {
                resources.preview = services.openModel(*options.previewModelURL);
            } catch (const WhisperIssue&) {
                // The run works without it, only with slower partial captions.
            }
        }
    }

    if (!options.identifySpeakers) {
        resources.voices = nullptr;
    } else if (!resources.voices) {
        resources.voices = services.makeVoices();
        if (!resources.voices) throw WhisperIssue(std::string(SpeakerIdentification::loadFailureMessage));
    }
    return resources;
}

WhisperDecoderCallbacks WhisperEngine::wrap(WhisperRunCallbacks callbacks,
                                            std::shared_ptr<SpeakerIdentification> voices,
                                            WhisperDecoder::SpeakerIdentifier& identifySpeaker) const {
    const Uuid run = epoch_;
    const std::weak_ptr<int> alive = lifetime_;
    // Forwards only while this engine exists and the run is still its current one.
    const auto current = [this, alive, run] { return !alive.expired() && epoch_ == run; };
    const auto guard = [current](auto function) -> decltype(function) {
        if (!function) return {};
        return [current, function](auto&&... arguments) {
            if (current()) function(arguments...);
        };
    };
    if (voices) {
        // What identification finds is posted from the inference thread, so
        // it reaches the owner after the phrase's caption.
        identifySpeaker = [&queue = queue_, voices, onSpeaker = guard(std::move(callbacks.onSpeaker)),
                           onEvidence = guard(std::move(callbacks.onVoiceEvidence))](std::uint64_t id,
                                                                                     std::span<const float> samples) {
            const std::optional<int> speaker = voices->identify(samples);
            const std::optional<SpeakerEvidence> evidence = voices->lastEvidence();
            queue.post([onSpeaker, onEvidence, id, speaker, evidence] {
                if (onSpeaker) onSpeaker(id, speaker);
                if (onEvidence && evidence) onEvidence(id, *evidence);
            });
        };
    }
    return {
        .onAudioRange = guard(std::move(callbacks.onAudioRange)),
        .onCaption =
            [current, onSourceLanguage = std::move(callbacks.onSourceLanguage),
             onCaption = std::move(callbacks.onCaption)](std::uint64_t id, const std::string& text, bool isFinal,
                                                         bool sourceEqualsTarget, const std::string& language) {
                if (current() && onSourceLanguage) onSourceLanguage(id, language);
                // The owner may have stopped the run on hearing the language.
                if (current() && onCaption) onCaption(id, text, isFinal, sourceEqualsTarget);
            },
        .onEnglish = guard(std::move(callbacks.onEnglish)),
        .onEnglishDraft = guard(std::move(callbacks.onEnglishDraft)),
        .onEnglishFirst = guard(std::move(callbacks.onEnglishFirst)),
        .onFailure = guard(std::move(callbacks.onFailure)),
        .onBacklog = guard(std::move(callbacks.onBacklog)),
    };
}

void WhisperEngine::stop(bool preservingModels) {
    epoch_ = Uuid::random();
    if (input_) input_->stop();
    input_.reset();
    if (!(preservingModels && drained_)) {
        resources_.reset();
        drained_ = false;
    }
}

std::optional<WhisperDecoder::Snapshot> WhisperEngine::decoderSnapshot() const {
    if (!input_) return std::nullopt;
    return input_->worker()->snapshot();
}

Task<bool> WhisperEngine::finish(std::function<void(int finalsLeft)> onProgress) {
    if (!input_) co_return true;
    const std::weak_ptr<int> alive = lifetime_;
    const std::shared_ptr<WhisperMicrophoneInput> input = input_;
    input->sealInput();
    auto draining = input->worker()->finish(std::move(onProgress));
    const bool drained = co_await std::move(draining);
    if (!alive.expired() && input_ == input) drained_ = drained;
    co_return drained;
}

}  // namespace ondine
