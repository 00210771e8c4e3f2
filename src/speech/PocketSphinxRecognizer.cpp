#include "speech/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/AudioConverter.h"
#include "platform/LocaleServices.h"
#include "platform/Text.h"

namespace ondine {

namespace {

// PocketSphinx's log goes nowhere: Ondine writes no log of its own, and the
// terminal of the command-line tool is for captions.
void silenceLogging() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Loading touches PocketSphinx's process-wide state; one load at a time.
std::mutex& loadLock() {
    static std::mutex lock;
    return lock;
}

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using DecoderHandle = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

// One pass of search only: the second passes (flat lexicon, best path)
// rescore the whole utterance when it ends, which on a 50 s utterance takes
// longer than the engine's drain grace and revises text already shown, for
// no better accuracy on read speech.
DecoderHandle makeDecoder(const PocketSphinxModel& model) {
    const std::string hmm = model.acousticModel.string(), lm = model.languageModel.string(),
                      dict = model.dictionary.string();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-fwdflat", "no", "-bestpath", "no", nullptr);
    if (!config) return nullptr;
    DecoderHandle decoder(ps_init(config));
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    return decoder;
}

// The files of a model with their sizes and times, so a changed model is checked again.
std::string fingerprint(const PocketSphinxModel& model) {
    std::string key;
    std::error_code error;
    const auto add = [&](const std::filesystem::path& path) {
        struct stat info {};
        key += path.string();
        if (::stat(path.c_str(), &info) == 0) {
            key += ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec);
        }
        key += "\n";
    };
    add(model.languageModel);
    add(model.dictionary);
    for (const auto& entry : std::filesystem::directory_iterator(model.acousticModel, error)) add(entry.path());
    return key;
}

// PocketSphinx ends the whole process when it meets a damaged acoustic model,
// so a model that did not come from the system's packages is loaded once in a
// child process first. The verdict is kept while the files stay the same.
// Called with the load lock held.
bool loadsSafely(const PocketSphinxModel& model) {
    static std::map<std::string, bool> verdicts;
    const std::string key = fingerprint(model);
    if (const auto known = verdicts.find(key); known != verdicts.end()) return known->second;
    const pid_t child = ::fork();
    if (child == 0) _exit(makeDecoder(model) ? 0 : 1);
    if (child < 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool loads = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    verdicts[key] = loads;
    return loads;
}

bool sameLocale(const std::string& a, const std::string& b) {
    return text::equalsIgnoringCase(a, b) || locale::maximalIdentifier(a) == locale::maximalIdentifier(b);
}

SpeechRecognitionError transient(std::string description) {
    return {SpeechRecognitionError::Kind::transient, std::move(description)};
}

}  // namespace

struct PocketSphinxRecognizer::Decoder {
    DecoderHandle handle;
};

namespace {

class Request;

struct Job {
    std::shared_ptr<Request> request;
    SpeechRecognizer::ResultHandler handler;
};

}  // namespace

struct PocketSphinxRecognizer::Shared {
    std::mutex mutex;
    std::condition_variable wake;      // the worker waits here
    std::condition_variable caughtUp;  // waitUntilCaughtUp waits here
    std::deque<Job> jobs;
    std::shared_ptr<Request> active;  // the request being recognised
    bool processing = false;          // the worker is between two waits
    std::uint64_t passes = 0;         // times the worker woke up to work
    std::uint64_t passesSeen = 0;     // as waitUntilCaughtUp last reported
    bool quitting = false;

    bool hasWork() const;  // with `mutex` held
};

namespace {

using Shared = PocketSphinxRecognizer::Shared;

class Request final : public SpeechAudioRequest {
public:
    explicit Request(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void append(const AudioBuffer& buffer) override {
        if (buffer.frameLength() == 0) return;
        {
            std::lock_guard guard(shared_->mutex);
            if (ended) return;
            pending.push_back(buffer);
        }
        shared_->wake.notify_one();
    }
    void endAudio() override {
        {
            std::lock_guard guard(shared_->mutex);
            ended = true;
        }
        shared_->wake.notify_one();
    }
    void cancel() {
        {
            std::lock_guard guard(shared_->mutex);
            cancelled = true;
        }
        shared_->wake.notify_one();
    }
    bool belongsTo(const std::shared_ptr<Shared>& shared) const { return shared_ == shared; }

    // Guarded by the shared mutex.
    std::deque<AudioBuffer> pending;
    bool ended = false;
    // Written under the mutex; the worker also reads it between two chunks of audio.
    std::atomic<bool> cancelled = false;

private:
    std::shared_ptr<Shared> shared_;
};

class RecognitionTask final : public SpeechRecognitionTask {
public:
    explicit RecognitionTask(std::shared_ptr<Request> request) : request_(std::move(request)) {}
    void cancel() override { request_->cancel(); }

private:
    std::shared_ptr<Request> request_;
};

// The utterance of the active request, on the worker thread.
class Utterance {
public:
    explicit Utterance(ps_decoder_t* decoder) : decoder_(decoder) {}

    // Starts recognising `request`; false when it is over already (cancelled, or failed to start).
    bool begin(const Job& job) {
        handler_ = job.handler;
        request_ = job.request;
        reported_.clear();
        converter_.reset();
        if (request_->cancelled) return !finish();
        if (ps_start_utt(decoder_) < 0) return !fail(transient("PocketSphinx could not start an utterance."));
        started_ = true;
        return true;
    }

    // Recognises a batch of the request's audio; `ended` when no more will
    // come. Returns true when the utterance is over.
    bool step(const std::deque<AudioBuffer>& batch, bool ended) {
        try {
            for (const AudioBuffer& buffer : batch) {
                if (request_->cancelled) return abandon();
                if (auto error = feed(&buffer)) return fail(std::move(*error));
            }
            if (request_->cancelled) return abandon();
            if (!ended) {
                const std::string text = hypothesis();
                if (!text.empty() && text != reported_) {
                    reported_ = text;
                    report({text, false, std::nullopt});
                }
                return false;
            }
            if (auto error = feed(nullptr)) return fail(std::move(*error));
            started_ = false;
            if (ps_end_utt(decoder_) < 0) return fail(transient("PocketSphinx could not finish the utterance."));
            const std::string text = hypothesis();
            if (text.empty()) {
                report({std::nullopt, false, SpeechRecognitionError{SpeechRecognitionError::Kind::noSpeech,
                                                                   "Nothing was heard."}});
            } else {
                report({text, true, std::nullopt});
            }
            return finish();
        } catch (const std::bad_alloc&) {
            return fail(transient("Speech recognition ran out of memory."));
        }
    }

    // Ends the utterance without a word more.
    bool abandon() {
        if (std::exchange(started_, false)) ps_end_utt(decoder_);
        return finish();
    }

private:
    bool fail(SpeechRecognitionError error) {
        const SpeechRecognizer::ResultHandler handler = handler_;
        abandon();
        if (handler) handler({std::nullopt, false, std::move(error)});
        return true;
    }
    bool finish() {
        handler_ = nullptr;
        request_.reset();
        return true;
    }
    void report(SpeechRecognitionResult result) {
        if (handler_) handler_(std::move(result));
    }

    std::string hypothesis() {
        std::int32_t score = 0;
        const char* text = ps_get_hyp(decoder_, &score);
        return text ? text::trimmed(text) : std::string();
    }

    // Converts one buffer (none: the end of the audio) and searches it.
    std::optional<SpeechRecognitionError> feed(const AudioBuffer* buffer) {
        bool handedOver = false;
        const AudioConverter::InputBlock input = [&](std::uint32_t, AudioConverter::InputStatus& status)
            -> const AudioBuffer* {
            if (!buffer) {
                status = AudioConverter::InputStatus::endOfStream;
                return nullptr;
            }
            status = std::exchange(handedOver, true) ? AudioConverter::InputStatus::noDataNow
                                                      : AudioConverter::InputStatus::haveData;
            return buffer;
        };
        while (true) {
            const AudioConverter::Result result = converter_.convert(converted_, input);
            if (converted_.frameLength() > 0) {
                const std::span<const float> samples = converted_.samples<float>(0);
                pcm_.resize(samples.size());
                std::transform(samples.begin(), samples.end(), pcm_.begin(), [](float sample) {
                    return static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
                });
                if (ps_process_raw(decoder_, pcm_.data(), pcm_.size(), FALSE, FALSE) < 0) {
                    return transient("PocketSphinx could not process the audio.");
                }
                if (request_->cancelled) return std::nullopt;
            }
            switch (result.status) {
            case AudioConverter::OutputStatus::haveData:
                continue;
            case AudioConverter::OutputStatus::inputRanDry:
            case AudioConverter::OutputStatus::endOfStream:
                return std::nullopt;
            case AudioConverter::OutputStatus::error:
                return SpeechRecognitionError{SpeechRecognitionError::Kind::other, result.errorDescription};
            }
        }
    }

    ps_decoder_t* decoder_;
    SpeechRecognizer::ResultHandler handler_;
    std::shared_ptr<Request> request_;
    bool started_ = false;
    std::string reported_;
    AudioConverter converter_;
    // A quarter of a second at a time, so a cancellation is noticed promptly.
    AudioBuffer converted_{AudioFormat::mono16k(), 4000};
    std::vector<std::int16_t> pcm_;
};

void work(std::shared_ptr<Shared> shared, std::unique_ptr<PocketSphinxRecognizer::Decoder> decoder) {
    Utterance utterance(decoder->handle.get());
    std::unique_lock lock(shared->mutex);
    while (true) {
        shared->processing = false;
        shared->caughtUp.notify_all();
        shared->wake.wait(lock, [&] { return shared->hasWork(); });
        if (shared->quitting) break;
        shared->processing = true;
        ++shared->passes;
        if (!shared->active) {
            Job job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            shared->active = job.request;
            lock.unlock();
            const bool started = utterance.begin(job);
            job = {};
            lock.lock();
            if (!started) shared->active.reset();
            continue;
        }
        const std::shared_ptr<Request> request = shared->active;
        std::deque<AudioBuffer> batch = std::exchange(request->pending, {});
        const bool ended = request->ended;
        lock.unlock();
        const bool over = utterance.step(batch, ended);
        batch.clear();
        lock.lock();
        if (over) shared->active.reset();
    }
    shared->jobs.clear();
    shared->active.reset();
    lock.unlock();
    utterance.abandon();
}

}  // namespace

bool PocketSphinxRecognizer::Shared::hasWork() const {
    if (quitting) return true;
    if (!active) return !jobs.empty();
    return !active->pending.empty() || active->ended || active->cancelled;
}

std::shared_ptr<PocketSphinxRecognizer> PocketSphinxRecognizer::load(const PocketSphinxModel& model) {
    silenceLogging();
    std::unique_ptr<Decoder> decoder;
    {
        std::lock_guard guard(loadLock());
        if (!model.packaged && !loadsSafely(model)) return nullptr;
        DecoderHandle handle = makeDecoder(model);
        if (!handle) return nullptr;
        decoder = std::make_unique<Decoder>(Decoder{std::move(handle)});
    }
    return std::shared_ptr<PocketSphinxRecognizer>(new PocketSphinxRecognizer(model.locale, std::move(decoder)));
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::string locale, std::unique_ptr<Decoder> decoder)
    : locale_(std::move(locale)), shared_(std::make_shared<Shared>()) {
    try {
        worker_ = std::thread(work, shared_, std::move(decoder));
    } catch (const std::system_error&) {
        // No thread to be had right now: the recogniser reports itself unavailable.
    }
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() {
    {
        std::lock_guard guard(shared_->mutex);
        shared_->quitting = true;
    }
    shared_->wake.notify_all();
    // The worker notices between two quarter-second chunks of audio at the latest.
    if (worker_.joinable()) worker_.join();
    std::lock_guard guard(shared_->mutex);
    shared_->jobs.clear();  // requests hold the shared state: let them go
    shared_->active.reset();
}

bool PocketSphinxRecognizer::isAvailable() const { return worker_.joinable(); }

std::shared_ptr<SpeechAudioRequest> PocketSphinxRecognizer::makeRequest() { return std::make_shared<Request>(shared_); }

std::shared_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                                        ResultHandler handler) {
    auto own = std::dynamic_pointer_cast<Request>(request);
    if (!own || !own->belongsTo(shared_)) {
        handler({std::nullopt, false,
                 SpeechRecognitionError{SpeechRecognitionError::Kind::other,
                                        "The speech request was not made by this recognizer."}});
        return nullptr;
    }
    {
        std::lock_guard guard(shared_->mutex);
        shared_->jobs.push_back(Job{own, std::move(handler)});
    }
    shared_->wake.notify_one();
    return std::make_shared<RecognitionTask>(std::move(own));
}

bool PocketSphinxRecognizer::waitUntilCaughtUp() {
    if (!worker_.joinable()) return false;
    std::unique_lock lock(shared_->mutex);
    shared_->caughtUp.wait(lock, [&] { return shared_->quitting || (!shared_->processing && !shared_->hasWork()); });
    return std::exchange(shared_->passesSeen, shared_->passes) != shared_->passes;
}

// PocketSphinxPlatform

PocketSphinxPlatform::PocketSphinxPlatform(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

std::vector<std::string> PocketSphinxPlatform::supportedLocales() const {
    std::vector<std::string> out;
    for (const PocketSphinxModel& model : pocketsphinx_models::find(folders_)) out.push_back(model.locale);
    return out;
}

bool PocketSphinxPlatform::canMakeRecognizer(const std::string& locale) const { return model(locale).has_value(); }

std::optional<PocketSphinxModel> PocketSphinxPlatform::model(const std::string& locale) const {
    const std::vector<PocketSphinxModel> models = pocketsphinx_models::find(folders_);
    for (const PocketSphinxModel& model : models) {
        if (text::equalsIgnoringCase(model.locale, locale)) return model;
    }
    for (const PocketSphinxModel& model : models) {
        if (sameLocale(model.locale, locale)) return model;
    }
    return std::nullopt;
}

std::shared_ptr<SpeechRecognizer> PocketSphinxPlatform::makeRecognizer(const std::string& locale) {
    const auto found = model(locale);
    if (!found) return nullptr;
    return PocketSphinxRecognizer::load(*found);
}

}  // namespace ondine
