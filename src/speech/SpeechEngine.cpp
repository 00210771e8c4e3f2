#include "speech/SpeechEngine.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "speech/SpeechIssue.h"

namespace ondine {

namespace {

SpeechEngine::Executor threadExecutor() {
    return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

std::optional<std::string> languageCode(const std::string& locale) {
    return LocaleLanguage::fromIdentifier(locale).languageCode;
}

}  // namespace

SpeechEngine::SpeechEngine(MainQueue& queue, std::shared_ptr<SpeechRecognitionPlatform> platform, Executor loader)
    : queue_(queue), platform_(std::move(platform)), loader_(loader ? std::move(loader) : threadExecutor()) {}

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
    stop();
    const Uuid session = sessionID_;
    const std::weak_ptr<int> alive = lifetime_;
    // Linux has no authorisation step for on-device recognition.
    const std::string name = locale::englishDisplayName(locale).value_or(locale);

    auto load = onWorker(queue_, loader_, [platform = platform_, locale] { return platform->makeRecognizer(locale); });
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
    if (alive.expired() || sessionID_ != session) throw TaskCancelled();
    if (loadFailed) throw SpeechIssue::temporarilyUnavailable();

    if (!recognizer || languageCode(recognizer->locale()) != languageCode(locale) ||
        !recognizer->supportsOnDeviceRecognition()) {
        throw SpeechIssue::unavailable(name);
    }
    if (!recognizer->isAvailable()) throw SpeechIssue::temporarilyUnavailable();

    input_ = std::make_shared<SpeechInput>();
    recognizer_ = std::move(recognizer);
    onCaption_ = std::move(onCaption);
    onFailure_ = std::move(onFailure);
    begin(recognizer_->makeRequest());
    co_return [input = input_](const AudioBuffer& buffer) { input->append(buffer); };
}

void SpeechEngine::begin(std::shared_ptr<SpeechAudioRequest> request) {
    if (!recognizer_ || !request) return;
    requestID_ = Uuid::random();
    lastPartial_.clear();
    upcomingRequest_.reset();
    currentRequest_ = request;
    input_->setDestination(request);
    const Uuid id = requestID_;
    const std::weak_ptr<int> alive = lifetime_;
    task_ = recognizer_->recognize(std::move(request), [this, alive, id, &queue = queue_](SpeechRecognitionResult result) {
        queue.post([this, alive, id, result = std::move(result)] {
            if (alive.lock()) receive(result, id);
        });
    });
    schedule(kRequestLifetime, id, [this] { drain(); });
}

void SpeechEngine::drain() {
    // The next request takes the audio from now on, so nothing said while
    // the old one finishes is lost.
    upcomingRequest_ = recognizer_->makeRequest();
    input_->setDestination(upcomingRequest_);
    if (currentRequest_) currentRequest_->endAudio();
    schedule(kDrainGrace, requestID_, [this] { advance(Duration::zero(), true); });
}

void SpeechEngine::advance(Duration delay, bool cancelOutstandingTask) {
    if (!lastPartial_.empty()) {
        const Uuid id = requestID_;
        if (onCaption_) {
            const OnCaption callback = onCaption_;  // the callback may stop the engine
            callback(std::string(lastPartial_), true);
        }
        if (requestID_ != id) return;
    }
    const bool hadUpcoming = upcomingRequest_ != nullptr;
    std::shared_ptr<SpeechAudioRequest> next = hadUpcoming ? upcomingRequest_ : recognizer_->makeRequest();
    input_->setDestination(next);
    if (!hadUpcoming && currentRequest_) currentRequest_->endAudio();
    upcomingRequest_ = next;
    if (cancelOutstandingTask && task_) task_->cancel();
    currentRequest_.reset();
    task_.reset();
    lastPartial_.clear();
    requestID_ = Uuid::random();
    if (delay > Duration::zero()) {
        // Audio keeps collecting in the next request meanwhile.
        schedule(delay, requestID_, [this] { begin(upcomingRequest_); });
    } else {
        begin(std::move(next));
    }
}

void SpeechEngine::schedule(Duration delay, Uuid id, std::function<void()> action) {
    timer_.cancel();
    timer_ = spawn(scheduled(delay, id, std::move(action)));
}

Task<void> SpeechEngine::scheduled(Duration delay, Uuid id, std::function<void()> action) {
    const std::weak_ptr<int> alive = lifetime_;
    auto sleep = sleepFor(queue_, delay);
    co_await sleep;
    // A timer dies with the request it belongs to.
    if (alive.expired() || requestID_ != id) co_return;
    action();
}

void SpeechEngine::receive(const SpeechRecognitionResult& result, const Uuid& id) {
    if (id != requestID_) return;
    if (result.text && !result.text->empty() && *result.text != lastPartial_) {
        lastPartial_ = *result.text;
        retries_ = 0;
        if (!result.isFinal && onCaption_) {
            const OnCaption callback = onCaption_;
            callback(lastPartial_, false);
        }
    }
    if (requestID_ != id) return;
    if (result.isFinal) {
        advance(Duration::zero(), false);
        return;
    }
    if (!result.error) return;
    switch (result.error->kind) {
    case SpeechRecognitionError::Kind::noSpeech:
        advance(kEmptyRestartDelay, false);
        return;
    case SpeechRecognitionError::Kind::transient:
        if (++retries_ <= kMaxRetries) {
            advance(kRetryStep * retries_, false);
        } else {
            fail(SpeechIssue::kDisconnected);
        }
        return;
    case SpeechRecognitionError::Kind::modelMissing:
        fail(SpeechIssue::kModelMissing);
        return;
    case SpeechRecognitionError::Kind::other:
        fail(result.error->description);
        return;
    }
}

void SpeechEngine::fail(const std::string& sentence) {
    // Taken before stop() clears it, called once the engine has stopped.
    const OnFailure callback = onFailure_;
    stop();
    if (callback) callback(sentence);
}

void SpeechEngine::stop() {
    sessionID_ = Uuid::random();
    requestID_ = Uuid::random();
    timer_.cancel();
    timer_ = {};
    if (input_) input_->setDestination(nullptr);
    if (upcomingRequest_) {
        upcomingRequest_->endAudio();
    } else if (currentRequest_) {
        currentRequest_->endAudio();
    }
    if (task_) task_->cancel();
    currentRequest_.reset();
    upcomingRequest_.reset();
    task_.reset();
    recognizer_.reset();
    input_.reset();
    onCaption_ = nullptr;
    onFailure_ = nullptr;
    retries_ = 0;
    lastPartial_.clear();
}

}  // namespace ondine
