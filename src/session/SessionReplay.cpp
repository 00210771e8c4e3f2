// Replay: scripted collaborators answer each call as the recording says, at
// the recorded moment, and the recorded callbacks and front-end actions are
// delivered in order on a manual queue whose clock follows the recording.

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <iterator>
#include <thread>

#include "platform/InMemoryPreferences.h"
#include "session/SessionController.h"
#include "session/SessionRecording.h"

namespace ondine {

namespace {

using Json = nlohmann::json;

// Answers the front end waits for in real time: the startup buffer feeds an
// engine on a thread of its own.
constexpr auto kSettleLimit = std::chrono::seconds(10);

// One line of the recording after the header. `at` is the line's `t` scaled by a million and
// rounded, so t = 0.25 becomes a Duration of 250000, counted from the header's clock. `line` is
// the 1-based line number in the file; it names the line in error sentences and orders answers
// against deliveries.
struct RecordedEvent {
    Duration at{};
    std::string kind;
    Json fields;
    std::size_t line = 0;
};

// Answers to calls, taken in call order; everything else is delivered by the driver.
const std::set<std::string, std::less<>> kAnswers = {
    "capture.started", "capture.stopped",  "whisper.started",    "whisper.finished",    "speech.started",
    "speech.locales",  "translator.finished", "languages.targets", "languages.suggested", "applications",
    "sample.streamed",
};
// Kinds the driver pushes into the controller itself, in time order, front-end actions included. A
// kind in neither set makes the whole file unreadable.
const std::set<std::string, std::less<>> kDelivered = {
    "capture.buffer",        "capture.failure",    "whisper.caption",  "whisper.english",     "whisper.englishDraft",
    "whisper.englishFirst",  "whisper.sourceLanguage", "whisper.audioRange", "whisper.speaker", "whisper.failure",
    "whisper.backlog",       "whisper.progress",   "speech.caption",   "speech.failure",      "translator.result",
    "translator.failure",    "translator.message", "action",
};

// `header` is the first line's object. `delivered` is sorted by time once reading ends. `answers`
// keeps one queue per kind, emptied from the front in call order by ReplayState::take.
struct Recording {
    Json header;
    std::vector<RecordedEvent> delivered;
    std::map<std::string, std::deque<RecordedEvent>, std::less<>> answers;
};

// Only the file name, not the whole path, goes into error sentences, wrapped in curly quotes.
std::string quotedName(const std::filesystem::path& file) { return "“" + file.filename().string() + "”"; }

// The whole file is read before parsing so that a last line with no newline is caught up front.
// Lines are numbered from 1, and the first must be the header.
Recording readRecording(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) throw SessionRecordingError("The recording " + quotedName(file) + " cannot be read.");
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (input.bad()) throw SessionRecordingError("The recording " + quotedName(file) + " cannot be read.");
    if (text.empty() || text.back() != '\n')
        throw SessionRecordingError("The recording " + quotedName(file) + " is cut short: its last line is incomplete.");

    Recording recording;
    std::size_t number = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        // The check above guarantees that a newline ends the text, so find always succeeds here
        // and `end` never runs past the text.
        const std::size_t end = text.find('\n', begin);
        const std::string_view line(text.data() + begin, end - begin);
        begin = end + 1;
        ++number;
        const std::string where = "Line " + std::to_string(number) + " of the recording " + quotedName(file);
        // Parsing with exceptions off turns bad JSON into a discarded value, so every kind of bad
        // line is reported by the sentences below.
        Json value = Json::parse(line, nullptr, false);
        const bool isObject = !value.is_discarded() && value.is_object();
        // A wrong kind or format means the file is not a recording at all. A version other than
        // kVersion, or a "clock" that is not an integer, counts as an unreadable version;
        // replaySession later uses that clock as the virtual clock's origin.
        if (number == 1) {
            if (!isObject || value.value("kind", "") != "header" || value.value("format", "") != SessionRecorder::kFormat)
                throw SessionRecordingError("The file " + quotedName(file) + " is not an Ondine session recording.");
            if (value.value("version", 0) != SessionRecorder::kVersion || !value["clock"].is_number_integer())
                throw SessionRecordingError("The recording " + quotedName(file) + " has a version this Ondine cannot read.");
            recording.header = std::move(value);
            continue;
        }
        if (!isObject) throw SessionRecordingError(where + " is not a JSON object.");
        // Any numeric `t` is accepted, integer or fractional, in seconds from the header's clock.
        if (!value["t"].is_number() || !value["kind"].is_string())
            throw SessionRecordingError(where + " has no time or kind.");
        RecordedEvent event;
        event.at = Duration(std::llround(value["t"].get<double>() * 1e6));
        event.kind = value["kind"].get<std::string>();
        event.line = number;
        event.fields = std::move(value);
        // Answers wait in per-kind queues until a collaborator call takes them; everything else is
        // replayed by the driver in time order.
        if (kAnswers.contains(event.kind)) {
            recording.answers[event.kind].push_back(std::move(event));
        } else if (kDelivered.contains(event.kind)) {
            recording.delivered.push_back(std::move(event));
        } else {
            throw SessionRecordingError(where + " has an unknown kind “" + event.kind + "”.");
        }
    }
    if (recording.header.is_null())
        throw SessionRecordingError("The file " + quotedName(file) + " is not an Ondine session recording.");
    // Capture events are written from the audio thread and may be a little out of order.
    std::stable_sort(recording.delivered.begin(), recording.delivered.end(),
                     [](const RecordedEvent& a, const RecordedEvent& b) { return a.at < b.at; });
    return recording;
}

// A field of a recorded event, read with a sentence naming its line when it
// is missing or of the wrong type.
template <class T>
T field(const RecordedEvent& event, const char* name) {
    // `at` throws when the key is missing and `get` throws on a wrong type. Both are Json
    // exceptions, so each failure becomes the same sentence naming the line.
    try {
        return event.fields.at(name).get<T>();
    } catch (const Json::exception&) {
        throw SessionRecordingError("Line " + std::to_string(event.line) + " of the recording has no valid “" +
                                    name + "”.");
    }
}

// A range is a two-element integer array: [480, 960] gives the bounds 480 and 960. Any other
// length is rejected.
WhisperClip::Range rangeField(const RecordedEvent& event) {
    const auto bounds = field<std::vector<std::int64_t>>(event, "range");
    if (bounds.size() != 2) throw SessionRecordingError("Line " + std::to_string(event.line) + " of the recording has no valid “range”.");
    return {bounds[0], bounds[1]};
}

// A null "targets" means no list at all (nullopt), which differs from an empty list. Codes that
// CaptionLanguage does not know are dropped without error.
std::optional<std::set<CaptionLanguage>> languagesField(const RecordedEvent& event) {
    const Json& list = event.fields.at("targets");
    if (list.is_null()) return std::nullopt;
    std::set<CaptionLanguage> languages;
    for (const Json& code : list)
        if (const auto language = CaptionLanguage::fromRawValue(code.get<std::string>())) languages.insert(*language);
    return languages;
}

// What the scripted collaborators share with the driver.
struct ReplayState {
    // Holds references to the queue and the recording made in replaySession, and the origin that
    // recorded times are added to.
    ReplayState(MainQueue& mainQueue, Duration start, Recording& recorded)
        : queue(mainQueue), origin(start), recording(recorded) {}

    // Pops the oldest recorded answer of `kind`. It gives nullopt when none are left, which
    // `answer` turns into a wait that lasts until cancellation.
    std::optional<RecordedEvent> take(std::string_view kind) {
        auto found = recording.answers.find(kind);
        if (found == recording.answers.end() || found->second.empty()) return std::nullopt;
        RecordedEvent event = std::move(found->second.front());
        found->second.pop_front();
        return event;
    }

    // Whether the driver has yet to deliver an event that the recording
    // wrote before the answer on `line` and not later than `at`: an answer
    // never overtakes what happened before it at the same moment.
    bool deliveryPending(std::size_t line, Duration at) const {
        for (std::size_t i = nextDelivery; i < recording.delivered.size() && recording.delivered[i].at <= at; ++i)
            if (recording.delivered[i].line < line) return true;
        return false;
    }
    // Marks index `index` as delivered. It then swaps in a fresh progress event and sets the old
    // one, which wakes every answer waiting on it. A waiter that is still blocked must then wait
    // on the new one.
    void delivered(std::size_t index) {
        nextDelivery = index + 1;
        std::exchange(progress, std::make_shared<Event>(queue))->set();
    }

    MainQueue& queue;
    Duration origin;
    Recording& recording;
    // Index of the first delivered event not yet replayed.
    std::size_t nextDelivery = 0;
    std::shared_ptr<Event> progress = std::make_shared<Event>(queue);
    // Callbacks of each capture run, in the order the controller called start. A recorded "run"
    // field indexes into these, so run 0 is the first start.
    std::vector<std::pair<CaptureService::OnBuffer, CaptureService::OnFailure>> captureRuns;
    std::vector<WhisperRunCallbacks> whisperRuns;
    // Only the callback from the latest finish call is kept.
    std::function<void(int)> whisperProgress;
    std::vector<std::pair<SpeechService::OnCaption, SpeechService::OnFailure>> speechRuns;
};

// Waits until the recorded answer to a call is due and gives its fields; a
// call the recording never answered waits until it is cancelled.
Task<Json> answer(std::shared_ptr<ReplayState> state, std::string kind) {
    // The answer is taken when the call is made, not when it resolves. Calls of one kind therefore
    // pair with recorded answers in call order.
    auto event = state->take(kind);
    if (!event) {
        auto never = std::make_shared<Event>(state->queue);
        co_await never->wait();
    }
    // `due` is absolute virtual time, so the task sleeps only when that moment is still ahead of
    // the queue's clock.
    const Duration due = state->origin + event->at;
    if (due > state->queue.now()) {
        auto pause = sleepFor(state->queue, due - state->queue.now());
        co_await pause;
    }
    // Reads state->progress again on each pass, because `delivered` replaces it after every event.
    while (state->deliveryPending(event->line, event->at)) {
        auto next = state->progress;
        co_await next->wait();
    }
    // A recorded cancellation is rethrown as TaskCancelled, and a recorded error string as a
    // runtime_error with that text, so the controller sees the same outcome as in the recorded
    // run.
    if (event->fields.value("cancelled", false)) throw TaskCancelled();
    if (event->fields.contains("error") && event->fields["error"].is_string())
        throw std::runtime_error(event->fields["error"].get<std::string>());
    co_return std::move(event->fields);
}

// The same wait as `answer`, with the recorded fields thrown away.
Task<void> answered(std::shared_ptr<ReplayState> state, std::string kind) { co_await answer(state, std::move(kind)); }

class ReplayCapture final : public CaptureService {
public:
    explicit ReplayCapture(std::shared_ptr<ReplayState> state) : state_(std::move(state)) {}
    // The callbacks are stored when start is called, before its answer is due. Events for this run
    // can then find them by index.
    Task<void> start(AudioSource, std::optional<std::string>, OnBuffer onBuffer, OnFailure onFailure) override {
        state_->captureRuns.emplace_back(std::move(onBuffer), std::move(onFailure));
        return answered(state_, "capture.started");
    }
    Task<void> stop() override { return answered(state_, "capture.stopped"); }

private:
    std::shared_ptr<ReplayState> state_;
};

class ReplayWhisper final : public WhisperService {
public:
    explicit ReplayWhisper(std::shared_ptr<ReplayState> state) : state_(std::move(state)) {}
    // The sink it returns drops all audio, since every transcription result comes from the
    // recording.
    Task<WhisperAudioSink> start(WhisperRunOptions, WhisperRunCallbacks callbacks) override {
        state_->whisperRuns.push_back(std::move(callbacks));
        return started(state_);
    }
    Task<bool> finish(std::function<void(int)> onProgress) override {
        state_->whisperProgress = std::move(onProgress);
        return finished(state_);
    }
    void stop(bool) override {}

private:
    static Task<WhisperAudioSink> started(std::shared_ptr<ReplayState> state) {
        co_await answer(state, "whisper.started");
        co_return [](const AudioBuffer&) {};
    }
    static Task<bool> finished(std::shared_ptr<ReplayState> state) {
        const Json fields = co_await answer(state, "whisper.finished");
        // A missing "complete" field counts as false.
        co_return fields.value("complete", false);
    }

    std::shared_ptr<ReplayState> state_;
};

class ReplaySpeech final : public SpeechService {
public:
    explicit ReplaySpeech(std::shared_ptr<ReplayState> state) : state_(std::move(state)) {}
    Task<AudioInput> start(std::string, OnCaption onCaption, OnFailure onFailure) override {
        state_->speechRuns.emplace_back(std::move(onCaption), std::move(onFailure));
        return started(state_);
    }
    void stop() override {}
    Task<std::map<CaptionLanguage, LocaleLanguage>> supportedSourceLocales() override { return locales(state_); }

private:
    static Task<AudioInput> started(std::shared_ptr<ReplayState> state) {
        co_await answer(state, "speech.started");
        co_return [](const AudioBuffer&) {};
    }
    static Task<std::map<CaptionLanguage, LocaleLanguage>> locales(std::shared_ptr<ReplayState> state) {
        const Json fields = co_await answer(state, "speech.locales");
        std::map<CaptionLanguage, LocaleLanguage> found;
        // "locales" is an object from language code to locale identifier; codes CaptionLanguage
        // does not know are skipped.
        for (const auto& [code, identifier] : fields.at("locales").items())
            if (const auto language = CaptionLanguage::fromRawValue(code))
                found.emplace(*language, LocaleLanguage::fromIdentifier(identifier.get<std::string>()));
        co_return found;
    }

    std::shared_ptr<ReplayState> state_;
};

class ReplayTranslator final : public TextTranslationService {
public:
    explicit ReplayTranslator(std::shared_ptr<ReplayState> state) : state_(std::move(state)) {}
    // The streams are public members so that `deliver` can push recorded results and messages
    // through them.
    const EventStream<CaptionTranslationResult>& results() const override { return results_; }
    const EventStream<CaptionTranslationFailure>& failures() const override { return failures_; }
    const Published<std::optional<std::string>>& messages() const override { return messages_; }
    // Inputs are ignored: translations reach the controller only through recorded translator
    // events.
    void start(std::optional<std::string>, std::string) override {}
    void stop() override {}
    Task<void> finish(bool) override { return answered(state_, "translator.finished"); }
    void submit(std::string_view, const Uuid&, bool, std::optional<std::string>) override {}

    EventStream<CaptionTranslationResult> results_;
    EventStream<CaptionTranslationFailure> failures_;
    Published<std::optional<std::string>> messages_;

private:
    std::shared_ptr<ReplayState> state_;
};

class ReplayLanguages final : public TranslationLanguages {
public:
    explicit ReplayLanguages(std::shared_ptr<ReplayState> state) : state_(std::move(state)) {}
    Task<std::optional<std::set<CaptionLanguage>>> supportedTargets(std::optional<CaptionLanguage>) override {
        return looked(state_);
    }
    std::set<CaptionLanguage> suggestedTargets(std::optional<CaptionLanguage>) const override {
        // This call is synchronous. It takes the next recorded answer at once, without waiting for
        // its time. With no answer left, or a null list, it gives an empty set.
        const auto event = state_->take("languages.suggested");
        if (!event) return {};
        return languagesField(*event).value_or(std::set<CaptionLanguage>{});
    }

private:
    static Task<std::optional<std::set<CaptionLanguage>>> looked(std::shared_ptr<ReplayState> state) {
        // A throwaway event exists only so languagesField can be reused; its line stays 0.
        RecordedEvent event;
        event.fields = co_await answer(state, "languages.targets");
        co_return languagesField(event);
    }

    std::shared_ptr<ReplayState> state_;
};

// The models the recorded run had installed; a replay never downloads.
class ReplayModels final : public ModelService {
public:
    explicit ReplayModels(std::set<std::string> installed) : installed_(std::move(installed)) {}
    // A model counts as installed when its raw value is listed in the header's "installedModels".
    // The path under /replay is built from the model's file name.
    std::optional<std::filesystem::path> installedPath(WhisperModel model) const override {
        if (!installed_.contains(std::string(model.rawValue()))) return std::nullopt;
        return std::filesystem::path("/replay") / model.filename();
    }
    // The selection is chosen among the models this replay treats as installed.
    std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel preferred) const override {
        return ModelStore::SampleSelection::choose(preferred,
                                                   [this](WhisperModel model) { return installedPath(model).has_value(); });
    }
    Task<std::filesystem::path> download(WhisperModel, Progress) override { return refused(); }
    Task<std::filesystem::path> importFile(std::filesystem::path, WhisperModel, Progress) override { return refused(); }

private:
    // Every download or import fails with ModelStoreError.
    static Task<std::filesystem::path> refused() {
        throw ModelStoreError("A replay does not install models.");
        co_return std::filesystem::path();
    }
    std::set<std::string> installed_;
};

Task<std::vector<CapturableApplication>> listed(std::shared_ptr<ReplayState> state) {
    const Json fields = co_await answer(state, "applications");
    std::vector<CapturableApplication> applications;
    // Only ids are recorded, so each one fills both string fields; the rest are left empty or 0.
    for (const Json& id : fields.at("ids")) applications.push_back({id.get<std::string>(), id.get<std::string>(), {}, 0});
    co_return applications;
}

SessionServices replayServices(const std::shared_ptr<ReplayState>& state, ReplayTranslator*& translator,
                               PreferencesStore& settings, const std::filesystem::path& voicesFolder) {
    const Json& header = state->recording.header;
    SessionServices services;
    services.capture = std::make_unique<ReplayCapture>(state);
    services.whisper = std::make_unique<ReplayWhisper>(state);
    services.speech = std::make_unique<ReplaySpeech>(state);
    if (header.value("translates", false)) {
        auto replayed = std::make_unique<ReplayTranslator>(state);
        translator = replayed.get();
        services.translator = std::move(replayed);
    }
    services.translationLanguages = std::make_unique<ReplayLanguages>(state);
    services.models = std::make_unique<ReplayModels>(header.value("installedModels", std::set<std::string>{}));
    services.savedVoices = std::make_unique<SavedVoices>(settings, voicesFolder);
    // The header's flags are captured once; a missing flag reads as false.
    services.speakerIdentificationAvailable = [available = header.value("voicesAvailable", false)] { return available; };
    services.capturableApplications = [state] { return listed(state); };
    services.sampleFile = [available = header.value("sampleAvailable", false)]() -> std::optional<std::filesystem::path> {
        if (!available) return std::nullopt;
        return std::filesystem::path("/replay/SampleSpanish.wav");
    };
    services.streamSample = [state](std::filesystem::path, AudioInput) { return answered(state, "sample.streamed"); };
    // The sequence is seeded from the header's "idSeed", or 0 when it is missing. The shared
    // pointer lets every copy of this function draw from one sequence.
    services.newID = [ids = std::make_shared<UuidSequence>(header.value("idSeed", std::uint64_t{0}))] {
        return ids->next();
    };
    return services;
}

// Integers are tested before general numbers, so 3 is stored as an integer and 3.5 as a double.
// Arrays, objects and nulls are skipped.
void storeSettings(const Json& stored, PreferencesStore& settings) {
    for (const auto& [key, value] : stored.items()) {
        if (value.is_boolean()) settings.setBool(key, value.get<bool>());
        else if (value.is_number_integer()) settings.setInteger(key, value.get<std::int64_t>());
        else if (value.is_number()) settings.setDouble(key, value.get<double>());
        else if (value.is_string()) settings.setString(key, value.get<std::string>());
    }
}

// Only the buffer's shape is read from the event: frame count, rate and channels. A recorded
// channel count of 0 becomes 1.
AudioBuffer silence(const RecordedEvent& event) {
    const auto frames = field<std::uint32_t>(event, "frames");
    AudioBuffer buffer(AudioFormat{field<double>(event, "rate"), std::max<std::uint32_t>(field<std::uint32_t>(event, "channels"), 1),
                                   AudioFormat::SampleType::float32, false},
                       frames);
    buffer.setFrameLength(frames);
    return buffer;
}

// Gives the callbacks of the recorded run. It gives null when that index is beyond the runs
// started so far, and the caller then drops the event.
template <class Runs>
auto* runOf(Runs& runs, const RecordedEvent& event) {
    const auto run = field<std::size_t>(event, "run");
    return run < runs.size() ? &runs[run] : nullptr;
}

void deliver(ReplayState& state, ReplayTranslator* translator, const RecordedEvent& event) {
    const std::string_view kind = event.kind;
    // Events are sent to collaborator callbacks picked by the prefix of their kind.
    if (kind == "capture.buffer" || kind == "capture.failure") {
        const auto* run = runOf(state.captureRuns, event);
        if (!run) return;
        if (kind == "capture.buffer") run->first(silence(event));
        else run->second(field<std::string>(event, "message"));
    } else if (kind == "whisper.progress") {
        // Progress is not tied to a run; it goes to the callback from the latest finish, if there
        // is one.
        if (state.whisperProgress) state.whisperProgress(field<int>(event, "left"));
    } else if (kind.starts_with("whisper.")) {
        const WhisperRunCallbacks* run = runOf(state.whisperRuns, event);
        if (!run) return;
        const auto clip = [&] { return field<std::uint64_t>(event, "clip"); };
        if (kind == "whisper.caption") {
            run->onCaption(clip(), field<std::string>(event, "text"), field<bool>(event, "final"),
                           field<bool>(event, "inTarget"));
        } else if (kind == "whisper.english") {
            run->onEnglish(clip(), field<std::string>(event, "source"), field<std::string>(event, "english"));
        } else if (kind == "whisper.englishDraft") {
            // The draft and first-English callbacks are optional, so their events are dropped when
            // the run has none.
            if (run->onEnglishDraft)
                run->onEnglishDraft(clip(), field<std::string>(event, "source"), field<std::string>(event, "english"));
        } else if (kind == "whisper.englishFirst") {
            if (run->onEnglishFirst)
                run->onEnglishFirst(clip(), field<std::string>(event, "language"), field<std::string>(event, "english"),
                                    rangeField(event));
        } else if (kind == "whisper.sourceLanguage") {
            run->onSourceLanguage(clip(), field<std::string>(event, "language"));
        } else if (kind == "whisper.audioRange") {
            run->onAudioRange(clip(), rangeField(event));
        } else if (kind == "whisper.speaker") {
            // A null cluster means no speaker.
            const Json& cluster = event.fields.at("cluster");
            run->onSpeaker(clip(), cluster.is_null() ? std::nullopt : std::optional<int>(cluster.get<int>()));
        } else if (kind == "whisper.failure") {
            run->onFailure(field<std::string>(event, "message"));
        } else if (kind == "whisper.backlog") {
            run->onBacklog(field<std::string>(event, "message"));
        }
    } else if (kind == "speech.caption" || kind == "speech.failure") {
        const auto* run = runOf(state.speechRuns, event);
        if (!run) return;
        if (kind == "speech.caption") run->first(field<std::string>(event, "text"), field<bool>(event, "final"));
        else run->second(field<std::string>(event, "message"));
    } else if (translator && kind.starts_with("translator.")) {
        // Parses the "id" string. An id that is missing or unparsable throws with the line's
        // number.
        const auto id = [&] {
            const auto parsed = Uuid::parse(field<std::string>(event, "id"));
            if (!parsed) throw SessionRecordingError("Line " + std::to_string(event.line) + " of the recording has no valid “id”.");
            return *parsed;
        };
        if (kind == "translator.result") {
            translator->results_.send({id(), field<std::string>(event, "original"), field<std::string>(event, "text")});
        } else if (kind == "translator.failure") {
            translator->failures_.send({id(), field<std::string>(event, "original"), field<std::string>(event, "message")});
        } else if (kind == "translator.message") {
            // A null text clears the published message.
            const Json& text = event.fields.at("text");
            translator->messages_.set(text.is_null() ? std::nullopt : std::optional<std::string>(text.get<std::string>()));
        }
    }
}

// Runs due work until `done` holds, giving the controller's worker threads
// real time to answer, without moving the clock.
template <class Done>
void settle(ManualQueue& queue, Done done) {
    // The deadline is 10 s of real time. Once it passes, settle returns even if `done` never held,
    // and the replay goes on.
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (true) {
        queue.runUntilIdle();
        if (done() || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void perform(SessionController& controller, ManualQueue& queue, const RecordedEvent& event) {
    const std::string phase = field<std::string>(event, "phase");
    // Before acting, waits until the controller reaches the recorded phase. Reaching it can depend
    // on worker threads that answer in real time.
    settle(queue, [&] { return recordedPhaseName(controller.phase().value()) == phase; });
    const std::string name = field<std::string>(event, "name");
    if (name == "toggleCapture") controller.toggleCapture();
    else if (name == "trySample") controller.trySample();
    else if (name == "discardPending") controller.discardPending();
    else throw SessionRecordingError("Line " + std::to_string(event.line) + " of the recording names an unknown action “" + name + "”.");
}

}  // namespace

// Reads the whole recording first, so a malformed file throws before any controller exists.
ConversationFile replaySession(const std::filesystem::path& file, const ReplayObserver& observer) {
    Recording recording = readRecording(file);
    ManualQueue queue;
    // The virtual clock starts at the recorded clock, so origin plus an event's time lines up with
    // queue.now().
    const Duration origin(recording.header["clock"].get<std::int64_t>());
    queue.advance(origin);
    InMemoryPreferences settings;
    storeSettings(recording.header.value("settings", Json::object()), settings);
    // This state is shared by every scripted collaborator and by the driver loop below.
    auto state = std::make_shared<ReplayState>(queue, origin, recording);
    ReplayTranslator* translator = nullptr;
    // A replay has no saved voices: it reads them from a folder that does not exist.
    const auto voicesFolder = std::filesystem::temp_directory_path() / ("ondine-replay-" + Uuid::random().toString());
    ConversationFile conversation;
    {
        // The controller lives in this scope, so it is destroyed before the final runAll. That
        // call then runs any work still queued.
        SessionController controller(queue, settings, replayServices(state, translator, settings, voicesFolder));
        if (observer.started) observer.started(controller, queue);
        // The events go out in time order. The clock first moves forward to each one's time, which
        // lets answers and timers due before it run.
        for (std::size_t i = 0; i < recording.delivered.size(); ++i) {
            const RecordedEvent& event = recording.delivered[i];
            const Duration due = origin + event.at;
            if (due > queue.now()) {
                if (observer.beforeAdvance) observer.beforeAdvance(queue, due - queue.now());
                queue.advance(due - queue.now());
            }
            if (event.kind == "action") perform(controller, queue, event);
            else deliver(*state, translator, event);
            // Called after every event, actions included, so any answer waiting behind this event
            // may now go ahead.
            state->delivered(i);
        }
        // The last answers (a drain, a capture stop) come after the last callback.
        settle(queue, [&] {
            // Runs queued work and timers up to a day ahead of virtual time on each pass, until
            // the controller is idle or the real-time deadline passes.
            queue.runAll(std::chrono::hours(24));
            return controller.phase().value() == CapturePhase::idle;
        });
        // The ledger is copied out before `finished` runs, so an observer's actions do not change
        // the returned conversation.
        conversation.participants = controller.ledger().participants();
        conversation.lines = controller.ledger().lines();
        if (observer.finished) observer.finished(controller, queue);
    }
    queue.runAll();
    return conversation;
}

}  // namespace ondine
