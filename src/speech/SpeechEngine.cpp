#include "speech/SpeechEngine.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/SerialQueue.h"
#include "speech/SpeechIssue.h"

namespace ondine {

namespace detail {

struct SpeechState {
    SpeechState(MainQueue& mainQueue, std::shared_ptr<SpeechRecognitionPlatform> speechPlatform,
                SpeechEngine::Executor customLoader)
        : queue(mainQueue), platform(std::move(speechPlatform)), loader(std::move(customLoader)) {
        if (!loader) {
            // The load job holds the platform, never this state, so the state
            // and the worker with it always go on the main queue.
            loadWorker.emplace("speech-load");
            loader = [worker = &*loadWorker](std::function<void()> job) { worker->post(std::move(job)); };
        }
    }

    MainQueue& queue;
    std::shared_ptr<SpeechRecognitionPlatform> platform;
    // Loads recognisers off the main queue, unless a runner was handed in.
    std::optional<SerialQueue> loadWorker;
    SpeechEngine::Executor loader;

    std::shared_ptr<SpeechRecognizer> recognizer;
    std::shared_ptr<SpeechInput> input;
    std::shared_ptr<SpeechRecognitionTask> task;
    std::shared_ptr<SpeechAudioRequest> currentRequest;
    std::shared_ptr<SpeechAudioRequest> upcomingRequest;
    // Ready for the switch at the next pause; the audio thread may already
    // be feeding it while the news of the switch is on its way.
    std::shared_ptr<SpeechAudioRequest> pauseRequest;
    TaskHandle timer;
    Uuid sessionID = Uuid::random();
    Uuid requestID = Uuid::random();
    std::string lastPartial;
    int retries = 0;
    SpeechEngine::OnCaption onCaption;
    SpeechEngine::OnFailure onFailure;
};

}  // namespace detail

namespace {

using detail::SpeechState;
// What a timer does when it runs out.
using TimerAction = void (*)(const std::shared_ptr<SpeechState>&);

std::optional<std::string> languageCode(const std::string& locale) {
    return LocaleLanguage::fromIdentifier(locale).languageCode;
}

// Whether a stop or a newer start came while the start `session` waited.
bool overtaken(const SpeechState& state, const Uuid& session) { return state.sessionID != session; }

// Whether the request `id` has ended (or the run with it) while its timer or
// result waited.
bool requestEnded(const SpeechState& state, const Uuid& id) { return state.requestID != id; }

void stopEngine(SpeechState& state) {
    state.sessionID = Uuid::random();
    state.requestID = Uuid::random();
    state.timer.cancel();
    state.timer = {};
    if (state.input) state.input->setDestination(nullptr);
    if (state.upcomingRequest) {
        state.upcomingRequest->endAudio();
    } else if (state.currentRequest) {
        state.currentRequest->endAudio();
    }
    // The audio thread may have switched to it already.
    if (state.pauseRequest) state.pauseRequest->endAudio();
    if (state.task) state.task->cancel();
    state.currentRequest.reset();
    state.upcomingRequest.reset();
    state.pauseRequest.reset();
    state.task.reset();
    state.recognizer.reset();
    state.input.reset();
    state.onCaption = nullptr;
    state.onFailure = nullptr;
    state.retries = 0;
    state.lastPartial.clear();
}

Task<void> runTimer(std::shared_ptr<SpeechState> state, Duration delay, Uuid id, TimerAction action) {
    co_await sleepFor(state->queue, delay);
    // A timer dies with the request it belongs to.
    if (requestEnded(*state, id)) co_return;
    action(state);
}

void schedule(const std::shared_ptr<SpeechState>& state, Duration delay, Uuid id, TimerAction action) {
    state->timer.cancel();
    state->timer = spawn(runTimer(state, delay, id, action));
}

void receive(const std::shared_ptr<SpeechState>& state, const SpeechRecognitionResult& result, const Uuid& id);
void drain(const std::shared_ptr<SpeechState>& state);
void awaitPause(const std::shared_ptr<SpeechState>& state);

void begin(const std::shared_ptr<SpeechState>& state, std::shared_ptr<SpeechAudioRequest> request) {
    if (!state->recognizer || !request) return;
    state->requestID = Uuid::random();
    state->lastPartial.clear();
    state->upcomingRequest.reset();
    state->currentRequest = request;
    state->input->setDestination(request);
    const Uuid id = state->requestID;
    // Results come from the recogniser's thread. They hold the state weakly:
    // the recogniser belongs to the state, and the state goes on the main queue.
    state->task = state->recognizer->recognize(
        std::move(request),
        [weak = std::weak_ptr(state), id, &queue = state->queue](SpeechRecognitionResult result) {
            queue.post([weak, id, result = std::move(result)] {
                if (const auto owner = weak.lock()) receive(owner, result, id);
            });
        });
    schedule(state, SpeechEngine::kRequestLifetime - SpeechEngine::kPauseWindow, id, awaitPause);
}

// The last part of the request's life: the audio switches to the next request
// at the first pause, or at the end of the lifetime when none comes.
void awaitPause(const std::shared_ptr<SpeechState>& state) {
    state->pauseRequest = state->recognizer->makeRequest();
    const Uuid id = state->requestID;
    state->input->switchAtPause(state->pauseRequest, [weak = std::weak_ptr(state), id,
                                                      request = std::weak_ptr(state->pauseRequest),
                                                      &queue = state->queue] {
        queue.post([weak, id, request] {
            const auto owner = weak.lock();
            // Unless the limit, an error or a stop has moved on meanwhile.
            if (owner && !requestEnded(*owner, id) && owner->pauseRequest &&
                owner->pauseRequest == request.lock()) {
                drain(owner);
            }
        });
    });
    schedule(state, SpeechEngine::kPauseWindow, id, drain);
}

// Ends the current request (finalising its last text) and moves on to the
// next one, after `delay`.
void advance(const std::shared_ptr<SpeechState>& state, Duration delay, bool cancelOutstandingTask) {
    if (!state->lastPartial.empty()) {
        const Uuid id = state->requestID;
        if (state->onCaption) {
            const SpeechEngine::OnCaption callback = state->onCaption;  // the callback may stop the engine
            callback(std::string(state->lastPartial), true);
        }
        if (requestEnded(*state, id)) return;
    }
    const bool hadUpcoming = state->upcomingRequest != nullptr;
    // A request waiting for a pause may already hold audio: it goes on.
    std::shared_ptr<SpeechAudioRequest> next = hadUpcoming           ? state->upcomingRequest
                                               : state->pauseRequest ? state->pauseRequest
                                                                     : state->recognizer->makeRequest();
    state->pauseRequest.reset();
    state->input->setDestination(next);
    if (!hadUpcoming && state->currentRequest) state->currentRequest->endAudio();
    state->upcomingRequest = next;
    if (cancelOutstandingTask && state->task) state->task->cancel();
    state->currentRequest.reset();
    state->task.reset();
    state->lastPartial.clear();
    state->requestID = Uuid::random();
    if (delay > Duration::zero()) {
        // Audio keeps collecting in the next request meanwhile.
        schedule(state, delay, state->requestID,
                 [](const std::shared_ptr<SpeechState>& owner) { begin(owner, owner->upcomingRequest); });
    } else {
        begin(state, std::move(next));
    }
}

void drain(const std::shared_ptr<SpeechState>& state) {
    // The next request takes the audio from now on, so nothing said while
    // the old one finishes is lost.
    state->upcomingRequest =
        state->pauseRequest ? std::exchange(state->pauseRequest, nullptr) : state->recognizer->makeRequest();
    state->input->setDestination(state->upcomingRequest);
    if (state->currentRequest) state->currentRequest->endAudio();
    schedule(state, SpeechEngine::kDrainGrace, state->requestID,
             [](const std::shared_ptr<SpeechState>& owner) { advance(owner, Duration::zero(), true); });
}

void fail(const std::shared_ptr<SpeechState>& state, const std::string& sentence) {
    // Taken before the stop clears it, called once the engine has stopped.
    const SpeechEngine::OnFailure callback = state->onFailure;
    stopEngine(*state);
    if (callback) callback(sentence);
}

void receive(const std::shared_ptr<SpeechState>& state, const SpeechRecognitionResult& result, const Uuid& id) {
    if (requestEnded(*state, id)) return;
    if (result.text && !result.text->empty() && *result.text != state->lastPartial) {
        state->lastPartial = *result.text;
        state->retries = 0;
        if (!result.isFinal && state->onCaption) {
            const SpeechEngine::OnCaption callback = state->onCaption;
            callback(state->lastPartial, false);
        }
    }
    if (requestEnded(*state, id)) return;
    if (result.isFinal) {
        advance(state, Duration::zero(), false);
        return;
    }
    if (!result.error) return;
    switch (result.error->kind) {
    case SpeechRecognitionError::Kind::noSpeech:
        advance(state, SpeechEngine::kEmptyRestartDelay, false);
        return;
    case SpeechRecognitionError::Kind::transient:
        if (++state->retries <= SpeechEngine::kMaxRetries) {
            advance(state, SpeechEngine::kRetryStep * state->retries, false);
        } else {
            fail(state, SpeechIssue::kDisconnected);
        }
        return;
    case SpeechRecognitionError::Kind::modelMissing:
        fail(state, SpeechIssue::kModelMissing);
        return;
    case SpeechRecognitionError::Kind::other:
        fail(state, result.error->description);
        return;
    }
}

Task<SpeechAudioSink> startEngine(std::shared_ptr<SpeechState> state, std::string locale,
                                  SpeechEngine::OnCaption onCaption, SpeechEngine::OnFailure onFailure) {
    stopEngine(*state);
    const Uuid session = state->sessionID;
    // Linux has no authorisation step for on-device recognition.
    const std::string name = locale::englishDisplayName(locale).value_or(locale);

    auto load = onWorker(state->queue, state->loader,
                         [platform = state->platform, locale] { return platform->makeRecognizer(locale); });
    std::shared_ptr<SpeechRecognizer> recognizer;
    bool loadFailed = false;
    try {
        recognizer = co_await load;
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception&) {
        // Resources ran out while loading (memory, a thread): worth another try.
        loadFailed = true;
    }
    if (overtaken(*state, session)) throw TaskCancelled();
    if (loadFailed) throw SpeechIssue::temporarilyUnavailable();

    if (!recognizer || languageCode(recognizer->locale()) != languageCode(locale) ||
        !recognizer->supportsOnDeviceRecognition()) {
        throw SpeechIssue::unavailable(name);
    }
    if (!recognizer->isAvailable()) throw SpeechIssue::temporarilyUnavailable();

    state->input = std::make_shared<SpeechInput>();
    state->recognizer = std::move(recognizer);
    state->onCaption = std::move(onCaption);
    state->onFailure = std::move(onFailure);
    begin(state, state->recognizer->makeRequest());
    co_return [input = state->input](const AudioBuffer& buffer) { input->append(buffer); };
}

}  // namespace

SpeechEngine::SpeechEngine(MainQueue& queue, std::shared_ptr<SpeechRecognitionPlatform> platform, Executor loader)
    : state_(std::make_shared<SpeechState>(queue, std::move(platform), std::move(loader))) {}

SpeechEngine::~SpeechEngine() { stop(); }

std::map<CaptionLanguage, LocaleLanguage> SpeechEngine::supportedSourceLocales(
    const SpeechRecognitionPlatform& platform) {
    std::vector<std::string> supported = platform.supportedLocales();
    std::sort(supported.begin(), supported.end());
    std::map<CaptionLanguage, LocaleLanguage> out;
    for (const CaptionLanguage language : CaptionLanguage::allCases()) {
        std::vector<std::string> candidates;
        for (const std::string& locale : supported) {
            if (language.matches(LocaleLanguage::fromIdentifier(locale))) candidates.push_back(locale);
        }
        // The language's own speech locale is the first choice when the
        // platform has it; the others follow in identifier order.
        const auto own = std::find(candidates.begin(), candidates.end(), language.speechLocale());
        if (own != candidates.end()) std::rotate(candidates.begin(), own, own + 1);
        for (const std::string& locale : candidates) {
            if (platform.canMakeRecognizer(locale)) {
                out.emplace(language, LocaleLanguage::fromIdentifier(locale));
                break;
            }
        }
    }
    return out;
}

Task<SpeechAudioSink> SpeechEngine::start(std::string locale, OnCaption onCaption, OnFailure onFailure) {
    assertOnMainQueue(state_->queue);
    return startEngine(state_, std::move(locale), std::move(onCaption), std::move(onFailure));
}

void SpeechEngine::stop() {
    assertOnMainQueue(state_->queue);
    stopEngine(*state_);
}

bool SpeechEngine::isRunning() const { return state_->recognizer != nullptr; }
bool SpeechEngine::isDraining() const { return state_->upcomingRequest != nullptr; }
const std::string& SpeechEngine::lastPartial() const { return state_->lastPartial; }
const Uuid& SpeechEngine::requestID() const { return state_->requestID; }

}  // namespace ondine
