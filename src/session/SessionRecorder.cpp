// Recording: each collaborator is wrapped so that what it tells the
// controller (a callback, the end of a call) is written down as it happens.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/PreferenceKeys.h"
#include "session/SessionController.h"
#include "session/SessionRecording.h"

namespace ondine {

namespace {

using Json = nlohmann::ordered_json;
using Recorder = std::shared_ptr<SessionRecorder>;

// The settings a controller reads at construction.
constexpr std::string_view kSettingKeys[] = {
    PreferenceKeys::audioSource,  PreferenceKeys::applicationID,    PreferenceKeys::spoken,
    PreferenceKeys::target,       PreferenceKeys::autoDetect,             PreferenceKeys::engine,
    PreferenceKeys::whisperSize,  PreferenceKeys::captionPerformanceMode, PreferenceKeys::identifyVoices,
    PreferenceKeys::showFloatingDuringCapture,
};

// How a call ended: its error sentence (null when it succeeded) and whether
// it was cancelled.
template <class T>
Json ending(const Outcome<T>& outcome, std::optional<int> run = std::nullopt) {
    // Fields go in insertion order, so when a run number is given it comes first in the recorded
    // line.
    Json fields = Json::object();
    if (run) fields["run"] = *run;
    // A cancelled call records a null error with cancelled set to true, so a line can show a
    // failure or a cancellation but never both.
    fields["error"] = outcome.succeeded() || outcome.wasCancelled() ? Json() : Json(outcome.message());
    fields["cancelled"] = outcome.wasCancelled();
    return fields;
}

// Awaits a call that gives nothing back, writes how it ended as `kind`, and
// ends the same way.
Task<void> recordedEnd(Task<void> call, Recorder recorder, std::string kind, std::optional<int> run = std::nullopt) {
    // `attempt` holds the success, failure or cancellation instead of letting it escape, so the
    // record is written before the caller learns how the call ended.
    auto outcome = co_await attempt(std::move(call));
    recorder->write(kind, ending(outcome, run));
    // Returns normally on success and otherwise hands the same failure or cancellation on to the
    // awaiting code.
    outcome.value();
}

// A range is recorded as a two-element array, lower bound first.
Json rangeJson(WhisperClip::Range range) { return Json::array({range.lower, range.upper}); }

// Wraps the audio capture so that each start, its buffers, its failures and each stop become
// recording lines. Only the shape of a buffer is written: frame count, sample rate and channel
// count, never the samples.
class RecordedCapture final : public CaptureService {
public:
    RecordedCapture(std::unique_ptr<CaptureService> inner, Recorder recorder)
        : inner_(std::move(inner)), recorder_(std::move(recorder)) {}
    Task<void> start(AudioSource source, std::optional<std::string> application, OnBuffer onBuffer,
                     OnFailure onFailure) override {
        // The first start is run 0. The number is captured by both wrapped callbacks and the
        // started line, so lines from an old run can be told apart from later ones.
        const int run = runs_++;
        // Each buffer is written before it is forwarded, so any reaction to it comes after its
        // line in the file.
        auto buffers = [recorder = recorder_, run, onBuffer = std::move(onBuffer)](AudioBuffer buffer) {
            recorder->write("capture.buffer", {{"run", run},
                                               {"frames", buffer.frameLength()},
                                               {"rate", buffer.format().sampleRate},
                                               {"channels", buffer.format().channelCount}});
            onBuffer(std::move(buffer));
        };
        auto failures = [recorder = recorder_, run, onFailure = std::move(onFailure)](const std::string& message) {
            recorder->write("capture.failure", {{"run", run}, {"message", message}});
            onFailure(message);
        };
        // The started line is written only when the inner start has finished, whether it succeeded
        // or not, and it carries the same run number.
        return recordedEnd(inner_->start(source, std::move(application), std::move(buffers), std::move(failures)),
                           recorder_, "capture.started", run);
    }
    // Stop lines carry no run number because stop takes no run.
    Task<void> stop() override { return recordedEnd(inner_->stop(), recorder_, "capture.stopped"); }

private:
    std::unique_ptr<CaptureService> inner_;
    Recorder recorder_;
    int runs_ = 0;
};

// Builds a callback set in which each wrapped callback writes a line tagged with `run` and then
// forwards the same arguments to the callback it replaced.
WhisperRunCallbacks recordedCallbacks(WhisperRunCallbacks events, const Recorder& recorder, int run) {
    WhisperRunCallbacks recorded;
    recorded.onCaption = [recorder, run, next = events.onCaption](std::uint64_t clip, const std::string& text,
                                                                  bool isFinal, bool inTarget) {
        recorder->write("whisper.caption",
                        {{"run", run}, {"clip", clip}, {"text", text}, {"final", isFinal}, {"inTarget", inTarget}});
        next(clip, text, isFinal, inTarget);
    };
    // Shared wrapper for the callbacks that take a clip, a source and an English text. `kind`
    // tells final lines from draft lines.
    auto english = [recorder, run](std::string kind, auto next) {
        return [recorder, run, kind, next](std::uint64_t clip, const std::string& source, const std::string& text) {
            recorder->write(kind, {{"run", run}, {"clip", clip}, {"source", source}, {"english", text}});
            next(clip, source, text);
        };
    };
    recorded.onEnglish = english("whisper.english", events.onEnglish);
    // The draft and English-first callbacks are wrapped only when set, so an absent one stays
    // absent in the returned set.
    if (events.onEnglishDraft) recorded.onEnglishDraft = english("whisper.englishDraft", events.onEnglishDraft);
    if (events.onEnglishFirst) {
        recorded.onEnglishFirst = [recorder, run, next = events.onEnglishFirst](
                                      std::uint64_t clip, const std::string& language, const std::string& text,
                                      WhisperClip::Range range) {
            recorder->write("whisper.englishFirst", {{"run", run},
                                                     {"clip", clip},
                                                     {"language", language},
                                                     {"english", text},
                                                     {"range", rangeJson(range)}});
            next(clip, language, text, range);
        };
    }
    recorded.onSourceLanguage = [recorder, run, next = events.onSourceLanguage](std::uint64_t clip,
                                                                                const std::string& language) {
        recorder->write("whisper.sourceLanguage", {{"run", run}, {"clip", clip}, {"language", language}});
        next(clip, language);
    };
    // Records which span of audio a clip covers, using the same array form as the English-first
    // line.
    recorded.onAudioRange = [recorder, run, next = events.onAudioRange](std::uint64_t clip, WhisperClip::Range range) {
        recorder->write("whisper.audioRange", {{"run", run}, {"clip", clip}, {"range", rangeJson(range)}});
        next(clip, range);
    };
    // A clip with no speaker cluster records the cluster as null.
    recorded.onSpeaker = [recorder, run, next = events.onSpeaker](std::uint64_t clip, std::optional<int> cluster) {
        recorder->write("whisper.speaker", {{"run", run}, {"clip", clip}, {"cluster", cluster ? Json(*cluster) : Json()}});
        next(clip, cluster);
    };
    // Voice evidence only matters to saved voices, which a replay has none of.
    recorded.onVoiceEvidence = std::move(events.onVoiceEvidence);
    recorded.onFailure = [recorder, run, next = events.onFailure](const std::string& message) {
        recorder->write("whisper.failure", {{"run", run}, {"message", message}});
        next(message);
    };
    // Backlog messages get their own kind, so they can be told apart from failures of the same
    // run.
    recorded.onBacklog = [recorder, run, next = events.onBacklog](const std::string& message) {
        recorder->write("whisper.backlog", {{"run", run}, {"message", message}});
        next(message);
    };
    return recorded;
}

// Wraps the Whisper engine. Starts are numbered from 0 here, apart from the capture's own count,
// and the same number tags the started line and every callback line of that run.
class RecordedWhisper final : public WhisperService {
public:
    RecordedWhisper(std::unique_ptr<WhisperService> inner, Recorder recorder)
        : inner_(std::move(inner)), recorder_(std::move(recorder)) {}
    Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks) override {
        const int run = runs_++;
        // The callbacks are wrapped before the inner start receives them, so even events raised
        // during the start are recorded.
        return started(inner_->start(std::move(options), recordedCallbacks(std::move(callbacks), recorder_, run)),
                       recorder_, run);
    }
    // Progress lines carry only how many items are left, with no run number.
    Task<bool> finish(std::function<void(int)> onProgress) override {
        auto progress = [recorder = recorder_, onProgress = std::move(onProgress)](int left) {
            recorder->write("whisper.progress", {{"left", left}});
            onProgress(left);
        };
        return finished(inner_->finish(std::move(progress)), recorder_);
    }
    // Stopping passes straight through and writes nothing.
    void stop(bool preservingModels) override { inner_->stop(preservingModels); }

private:
    // Records how the start ended, then returns the audio sink or passes the failure on.
    static Task<WhisperAudioSink> started(Task<WhisperAudioSink> start, Recorder recorder, int run) {
        auto outcome = co_await attempt(std::move(start));
        recorder->write("whisper.started", ending(outcome, run));
        co_return outcome.value();
    }
    static Task<bool> finished(Task<bool> finish, Recorder recorder) {
        auto outcome = co_await attempt(std::move(finish));
        Json fields = ending(outcome);
        // `succeeded()` is tested first, so `value()` is read only after a success; a failed or
        // cancelled finish records complete as false.
        fields["complete"] = outcome.succeeded() && outcome.value();
        recorder->write("whisper.finished", fields);
        co_return outcome.value();
    }

    std::unique_ptr<WhisperService> inner_;
    Recorder recorder_;
    int runs_ = 0;
};

// Wraps the speech recognizer in the same way as the Whisper engine: starts are numbered from 0,
// and the caption and failure lines carry that run.
class RecordedSpeech final : public SpeechService {
public:
    RecordedSpeech(std::unique_ptr<SpeechService> inner, Recorder recorder)
        : inner_(std::move(inner)), recorder_(std::move(recorder)) {}
    Task<AudioInput> start(std::string locale, OnCaption onCaption, OnFailure onFailure) override {
        const int run = runs_++;
        auto captions = [recorder = recorder_, run, onCaption = std::move(onCaption)](const std::string& text,
                                                                                      bool isFinal) {
            recorder->write("speech.caption", {{"run", run}, {"text", text}, {"final", isFinal}});
            onCaption(text, isFinal);
        };
        auto failures = [recorder = recorder_, run, onFailure = std::move(onFailure)](const std::string& message) {
            recorder->write("speech.failure", {{"run", run}, {"message", message}});
            onFailure(message);
        };
        return started(inner_->start(std::move(locale), std::move(captions), std::move(failures)), recorder_, run);
    }
    void stop() override { inner_->stop(); }
    // The locale look-up is recorded so the languages it offered appear in the recording.
    Task<std::map<CaptionLanguage, LocaleLanguage>> supportedSourceLocales() override {
        return locales(inner_->supportedSourceLocales(), recorder_);
    }

private:
    // Records how the start ended, then returns the audio input or passes the failure on.
    static Task<AudioInput> started(Task<AudioInput> start, Recorder recorder, int run) {
        auto outcome = co_await attempt(std::move(start));
        recorder->write("speech.started", ending(outcome, run));
        co_return outcome.value();
    }
    static Task<std::map<CaptionLanguage, LocaleLanguage>> locales(Task<std::map<CaptionLanguage, LocaleLanguage>> lookup,
                                                                   Recorder recorder) {
        // Awaited directly, without `attempt`, so a failing look-up writes no line and its error
        // reaches the caller unchanged.
        auto found = co_await std::move(lookup);
        Json locales = Json::object();
        // Keyed by the language's raw value and mapped to the locale identifier, for example an
        // entry from a caption language to its system locale's identifier.
        for (const auto& [language, locale] : found) locales[std::string(language.rawValue())] = locale.identifier;
        recorder->write("speech.locales", {{"locales", locales}});
        co_return found;
    }

    std::unique_ptr<SpeechService> inner_;
    Recorder recorder_;
    int runs_ = 0;
};

// Wraps the text translator. Results, failures and messages are recorded through subscriptions
// made when the wrapper is built. The `subscriptions_` field keeps them alive exactly as long as
// the wrapper.
class RecordedTranslator final : public TextTranslationService {
public:
    RecordedTranslator(std::unique_ptr<TextTranslationService> inner, Recorder recorder)
        : inner_(std::move(inner)), recorder_(std::move(recorder)) {
        // Subscribed before the controller, so each event is written before it acts on it.
        subscriptions_.push_back(inner_->results().subscribe([recorder = recorder_](const CaptionTranslationResult& r) {
            recorder->write("translator.result",
                            {{"id", r.utteranceID.toString()}, {"original", r.original}, {"text", r.text}});
        }));
        subscriptions_.push_back(inner_->failures().subscribe([recorder = recorder_](const CaptionTranslationFailure& f) {
            recorder->write("translator.failure",
                            {{"id", f.utteranceID.toString()}, {"original", f.original}, {"message", f.message}});
        }));
        subscriptions_.push_back(inner_->messages().subscribe([recorder = recorder_](const std::optional<std::string>& m) {
            // A cleared message is recorded as null text.
            recorder->write("translator.message", {{"text", m ? Json(*m) : Json()}});
        }));
    }
    // The inner streams are handed out unchanged, so the controller subscribes to the same stream
    // that already carries the recorder's subscriptions.
    const EventStream<CaptionTranslationResult>& results() const override { return inner_->results(); }
    const EventStream<CaptionTranslationFailure>& failures() const override { return inner_->failures(); }
    const Published<std::optional<std::string>>& messages() const override { return inner_->messages(); }
    // Start, stop and submit pass straight through without a line; only finishing and the
    // translator's output are recorded.
    void start(std::optional<std::string> source, std::string target) override {
        inner_->start(std::move(source), std::move(target));
    }
    void stop() override { inner_->stop(); }
    Task<void> finish(bool switchingLanguages) override {
        return recordedEnd(inner_->finish(switchingLanguages), recorder_, "translator.finished");
    }
    void submit(std::string_view text, const Uuid& id, bool isFinal, std::optional<std::string> detected) override {
        inner_->submit(text, id, isFinal, std::move(detected));
    }

private:
    std::unique_ptr<TextTranslationService> inner_;
    Recorder recorder_;
    std::vector<Subscription> subscriptions_;
};

// No set becomes JSON null while an empty set becomes an empty array, so the recording tells
// "unknown" apart from "none".
Json languagesJson(const std::optional<std::set<CaptionLanguage>>& languages) {
    if (!languages) return nullptr;
    Json list = Json::array();
    for (const CaptionLanguage language : *languages) list.push_back(std::string(language.rawValue()));
    return list;
}

// Wraps the translation-language queries. Both the asynchronous supported-target look-up and the
// synchronous suggestions write what they return.
class RecordedLanguages final : public TranslationLanguages {
public:
    RecordedLanguages(std::unique_ptr<TranslationLanguages> inner, Recorder recorder)
        : inner_(std::move(inner)), recorder_(std::move(recorder)) {}
    Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(std::optional<CaptionLanguage> source) override {
        return answered(inner_->supportedTargets(source), recorder_);
    }
    // Synchronous, so its line is written on every call, in the order the calls happen.
    std::set<CaptionLanguage> suggestedTargets(std::optional<CaptionLanguage> source) const override {
        auto targets = inner_->suggestedTargets(source);
        recorder_->write("languages.suggested", {{"targets", languagesJson(targets)}});
        return targets;
    }

private:
    static Task<std::optional<std::set<CaptionLanguage>>> answered(Task<std::optional<std::set<CaptionLanguage>>> lookup,
                                                                   Recorder recorder) {
        // As with the locales, a failing look-up propagates without a line.
        auto targets = co_await std::move(lookup);
        recorder->write("languages.targets", {{"targets", languagesJson(targets)}});
        co_return targets;
    }

    std::unique_ptr<TranslationLanguages> inner_;
    Recorder recorder_;
};

// Records the capturable applications by id. On failure `ids` stays an empty array, the error text
// is filled in, and `value()` then passes the failure on.
Task<std::vector<CapturableApplication>> listedApplications(Task<std::vector<CapturableApplication>> listing,
                                                            Recorder recorder) {
    auto outcome = co_await attempt(std::move(listing));
    Json ids = Json::array();
    if (outcome.succeeded())
        for (const auto& application : outcome.value()) ids.push_back(application.id);
    Json fields = ending(outcome);
    fields["ids"] = ids;
    recorder->write("applications", fields);
    co_return outcome.value();
}

}  // namespace

// Gives the phase name used in action lines. A value outside the four listed cases falls back to
// "idle".
std::string_view recordedPhaseName(CapturePhase phase) {
    switch (phase) {
    case CapturePhase::idle: return "idle";
    case CapturePhase::starting: return "starting";
    case CapturePhase::running: return "running";
    case CapturePhase::stopping: return "stopping";
    }
    return "idle";
}

// Opening with "w" empties any existing file. `start_` is the zero point for every line's "t"
// field.
SessionRecorder::SessionRecorder(MainQueue& queue, const std::filesystem::path& file)
    : queue_(queue), path_(file), file_(std::fopen(file.c_str(), "w")), start_(queue.now()) {
    // A file that cannot be opened is a construction error carrying the system's reason, so no
    // recorder exists without an open file.
    if (!file_) throw std::runtime_error("The recording “" + file.string() + "” cannot be written: " + std::strerror(errno) + ".");
}

// Any write error reported by `close()` is dropped here. Callers who need it must call `close()`
// themselves first.
SessionRecorder::~SessionRecorder() { close(); }

// Writes the header line, then returns the services with each collaborator replaced by a recording
// wrapper. It must be called on a recorder owned by a `shared_ptr`, because each wrapper keeps one
// through `shared_from_this`.
SessionServices SessionRecorder::record(SessionServices services, const PreferencesStore& settings) {
    Json stored = Json::object();
    for (const std::string_view key : kSettingKeys) {
        const auto value = settings.value(key);
        // Settings that are not stored are left out of the header rather than written as null.
        if (!value) continue;
        // The stored value is a variant; each alternative is written as its own JSON type.
        std::visit([&](const auto& v) { stored[std::string(key)] = v; }, *value);
    }
    Json installed = Json::array();
    for (const WhisperModel model : WhisperModel::allCases)
        if (services.models->installedPath(model)) installed.push_back(std::string(model.rawValue()));
    // Two `random_device` draws are combined into one 64-bit value. The same seed goes into the
    // header and into the `UuidSequence` behind `newID`, so the ids handed to the controller
    // follow from the recorded value.
    const std::uint64_t seed = std::random_device()() * 0x100000000ULL + std::random_device()();
    write("header", {{"format", kFormat},
                     {"version", kVersion},
                     {"clock", std::chrono::duration_cast<std::chrono::nanoseconds>(start_).count()},
                     {"idSeed", seed},
                     {"settings", stored},
                     {"installedModels", installed},
                     {"translates", services.translator != nullptr},
                     {"voicesAvailable", services.speakerIdentificationAvailable && services.speakerIdentificationAvailable()},
                     {"sampleAvailable", services.sampleFile && services.sampleFile().has_value()}});

    const Recorder self = shared_from_this();
    services.capture = std::make_unique<RecordedCapture>(std::move(services.capture), self);
    services.whisper = std::make_unique<RecordedWhisper>(std::move(services.whisper), self);
    services.speech = std::make_unique<RecordedSpeech>(std::move(services.speech), self);
    // The translator is optional, so it is wrapped only when present, matching the header's
    // "translates" flag.
    if (services.translator)
        services.translator = std::make_unique<RecordedTranslator>(std::move(services.translator), self);
    services.translationLanguages =
        std::make_unique<RecordedLanguages>(std::move(services.translationLanguages), self);
    // Every call of the replaced function lists the applications afresh and writes a new line.
    services.capturableApplications = [self, list = std::move(services.capturableApplications)] {
        return listedApplications(list(), self);
    };
    services.streamSample = [self, stream = std::move(services.streamSample)](std::filesystem::path file,
                                                                              AudioInput input) {
        // The sample stream records only how it ended, under "sample.streamed".
        return recordedEnd(stream(std::move(file), std::move(input)), self, "sample.streamed");
    };
    // The incoming `newID` is replaced, not wrapped. The sequence sits behind a `shared_ptr`, so
    // all copies of this function draw from one series.
    services.newID = [ids = std::make_shared<UuidSequence>(seed)] { return ids->next(); };
    return services;
}

// Records a user action together with the controller's phase at the moment it is called.
void SessionRecorder::action(std::string_view name, const SessionController& controller) {
    write("action", {{"name", name}, {"phase", recordedPhaseName(controller.phase().value())}});
}

void SessionRecorder::write(std::string_view kind, nlohmann::ordered_json fields) {
    // "t" is the time in milliseconds since the recorder was built, as a fraction, on the main
    // queue's clock.
    const double milliseconds = std::chrono::duration<double, std::milli>(queue_.now() - start_).count();
    Json line;
    line["t"] = milliseconds;
    line["kind"] = kind;
    // `ordered_json` keeps insertion order, so every line begins with "t" and "kind", followed by
    // the given fields.
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
    // Compact output keeps each record on one line. Invalid UTF-8 in texts is replaced instead of
    // throwing, so any caption can be written.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    // The JSON is built before the lock is taken. The lock covers only the file, so each line is
    // written whole.
    const std::lock_guard guard(lock_);
    // After `close()` or the first failed write, further lines are silently dropped.
    if (!file_ || failed_) return;
    // Each line is flushed at once, so the file already holds every line before it is closed. A
    // short write or failed flush marks the recording as failed.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) failed_ = true;
}

// Can be called more than once. Later calls close nothing but still report an earlier write
// failure.
std::optional<std::string> SessionRecorder::close() {
    const std::lock_guard guard(lock_);
    if (!file_) return failed_ ? std::optional<std::string>("The recording “" + path_.string() + "” could not be written.") : std::nullopt;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    // A failed close also counts as a write failure, since buffered data may not have reached the
    // file.
    if (!closed) failed_ = true;
    if (failed_) return "The recording “" + path_.string() + "” could not be written.";
    return std::nullopt;
}

}  // namespace ondine
