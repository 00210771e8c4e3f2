/*
 * Runs the listen command. The options are parsed and checked, then copied into an in-memory
 * settings store that a SessionController reads, so the desktop application's saved settings play
 * no part. listen connects the controller's published changes to a CaptionPrinter, to optional
 * sharing and to the end of the loop, and turns Ctrl-C into stop and discard actions. The queue
 * runs until capture returns to idle, then drains once more so the engines close their models. run
 * then closes the session recording and writes the conversation and transcript; a notice or
 * sharing failure still gives status 1 after they are written.
 */
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "Arguments.h"
#include "CaptionPrinter.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "SharingOptions.h"
#include "UsageError.h"
#include "ledger/ConversationFile.h"
#include "ledger/TranscriptFormat.h"
#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "serve/ConversationSharing.h"
#include "session/SessionController.h"
#include "session/SessionRecording.h"
#include "whisper/bridge/ModelFileCheck.h"
#include "whisper/bridge/WhisperModelHandle.h"
#include "whisper/models/ModelStore.h"

namespace ondine::cli {

namespace {

using Keys = PreferenceKeys;

// 128 plus SIGINT's number 2; used when a third Ctrl-C exits at once.
constexpr int kInterrupted = 130;  // the shell's status for a program ended by Ctrl-C
// --seconds is capped at one day, 86,400 s, the number the usage message quotes.
constexpr double kMaximumSeconds = 24 * 3600;

// What the options ask for, checked before anything starts.
struct ListenOptions {
    AudioSourceChoice source;
    std::optional<CaptionLanguage> spoken;  // none: detected
    CaptionLanguage target = CaptionLanguage::english;
    RecognitionBackend engine = RecognitionBackend::whisper;
    WhisperModel model = WhisperModel::base;
    std::optional<std::filesystem::path> modelFile;
    CaptionPerformanceMode mode = CaptionPerformanceMode::balanced;
    bool voices = false;
    bool sample = false;
    bool mute = false;
    // Unset, captioning goes on until Ctrl-C or until the controller returns to idle by itself.
    std::optional<double> seconds;
    // Lines unless --json is given or standard output is a terminal; see readOptions.
    CaptionPrinter::Style style = CaptionPrinter::Style::lines;
    std::optional<std::filesystem::path> save;
    std::optional<std::filesystem::path> transcript;
    TranscriptFormat format = TranscriptFormat::bilingualText;
    std::optional<std::filesystem::path> record;
    SharingOptions sharing;
};

// Maps the two engine names; anything else is a usage mistake.
RecognitionBackend engineNamed(const std::string& name) {
    if (name == "whisper") return RecognitionBackend::whisper;
    if (name == "system") return RecognitionBackend::systemSpeech;
    throw UsageError("unknown engine \"" + name + "\"; choose whisper or system.");
}

// The whole text must be a number above 0 and at most 86400; "90s" and NaN are refused.
double secondsNamed(const std::string& text) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) || seconds > kMaximumSeconds)
        throw UsageError("--seconds takes a number of seconds above 0 and at most 86400.");
    return seconds;
}

// Reads every option with its default (system source, detection, target en, whisper, base) and
// refuses combinations that cannot run: --model with --model-file, --mute without --sample,
// --sample with the system engine, the system engine without --from, and --format without
// --transcript.
ListenOptions readOptions(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"source", 's', true},
                                      {"from", 'f', true},
                                      {"to", 't', true},
                                      {"engine", 'e', true},
                                      {"model", 'm', true},
                                      {"model-file", '\0', true},
                                      {"mode", '\0', true},
                                      {"voices", '\0', false},
                                      {"sample", '\0', false},
                                      {"mute", '\0', false},
                                      {"seconds", '\0', true},
                                      {"json", '\0', false},
                                      {"save", '\0', true},
                                      {"transcript", '\0', true},
                                      {"format", '\0', true},
                                      {"record", '\0', true},
                                      kServeOption,
                                      kLiveVTTOption,
                                      kLiveTextOption});
    if (!arguments.positionals().empty())
        throw UsageError("unexpected argument \"" + arguments.positionals().front() + "\".");
    ListenOptions options;
    options.source = audioSourceNamed(arguments.value("source").value_or("system"));
    const std::string from = arguments.value("from").value_or("auto");
    // "auto" leaves spoken empty, which later stands for detection.
    if (from != "auto") options.spoken = captionLanguageNamed(from);
    options.target = captionLanguageNamed(arguments.value("to").value_or("en"));
    options.engine = engineNamed(arguments.value("engine").value_or("whisper"));
    if (arguments.value("model") && arguments.value("model-file"))
        throw UsageError("--model and --model-file cannot be used together.");
    if (const auto model = arguments.value("model")) options.model = whisperModelNamed(*model);
    if (const auto file = arguments.value("model-file")) options.modelFile = *file;
    options.mode = performanceModeNamed(arguments.value("mode"));
    options.voices = arguments.has("voices");
    options.sample = arguments.has("sample");
    options.mute = arguments.has("mute");
    if (options.mute && !options.sample) throw UsageError("--mute only applies to --sample.");
    if (options.sample && options.engine != RecognitionBackend::whisper)
        throw UsageError("--sample is captioned with whisper; leave out --engine system.");
    if (options.engine == RecognitionBackend::systemSpeech && !options.spoken)
        throw UsageError("the system engine cannot detect the language; name it with --from.");
    if (const auto seconds = arguments.value("seconds")) options.seconds = secondsNamed(*seconds);
    // --json wins over a terminal; isatty must return exactly 1 for the terminal style, and any
    // other result keeps plain lines.
    if (arguments.has("json")) {
        options.style = CaptionPrinter::Style::json;
    } else if (::isatty(STDOUT_FILENO) == 1) {
        options.style = CaptionPrinter::Style::terminal;
    }
    if (const auto save = arguments.value("save")) options.save = *save;
    if (const auto transcript = arguments.value("transcript")) options.transcript = *transcript;
    if (const auto record = arguments.value("record")) options.record = *record;
    options.sharing = sharingOptions(arguments);
    // --format is checked after --transcript is read, because it needs that file.
    if (const auto format = arguments.value("format")) {
        if (!options.transcript) throw UsageError("--format applies to --transcript FILE.");
        options.format = transcriptFormatNamed(*format);
    }
    return options;
}

// The controller reads its settings from a store of its own: what the
// options chose, never the desktop application's saved settings.
void storeSettings(const ListenOptions& options, PreferencesStore& settings) {
    settings.setString(Keys::audioSource, std::string(rawValue(options.source.source)));
    settings.setString(Keys::applicationID, options.source.application.value_or(""));
    // With no --from, Spanish is written as the spoken language and autoDetect is set true.
    settings.setString(Keys::spoken, std::string(options.spoken.value_or(CaptionLanguage::spanish).rawValue()));
    settings.setBool(Keys::autoDetect, !options.spoken);
    settings.setString(Keys::target, std::string(options.target.rawValue()));
    settings.setString(Keys::engine, std::string(rawValue(options.engine)));
    settings.setString(Keys::whisperSize, options.model.filename());
    settings.setString(Keys::captionPerformanceMode, std::string(options.mode.rawValue()));
    settings.setBool(Keys::identifyVoices, options.voices);
    // Set false here, as captions go only to standard output and to sharing.
    settings.setBool(Keys::showFloatingDuringCapture, false);
}

// A whisper model file the user brought: it serves as the chosen model.
class ModelFile final : public ModelService {
public:
    // Wraps the installed models: only the chosen model is answered with the user's file, while
    // any other model, every download and every import go to the wrapped service.
    ModelFile(std::unique_ptr<ModelService> installed, WhisperModel model, std::filesystem::path file)
        : installed_(std::move(installed)), model_(model), file_(std::move(file)) {}
    std::optional<std::filesystem::path> installedPath(WhisperModel model) const override {
        if (model == model_) return file_;
        return installed_->installedPath(model);
    }
    std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel preferred) const override {
        // The chosen model counts as selected for the sample, so --sample uses the given file.
        if (preferred == model_) return ModelStore::SampleSelection::selected(model_);
        return installed_->sampleSelection(preferred);
    }
    Task<std::filesystem::path> download(WhisperModel model, Progress progress) override {
        return installed_->download(model, std::move(progress));
    }
    Task<std::filesystem::path> importFile(std::filesystem::path file, WhisperModel model, Progress progress) override {
        return installed_->importFile(std::move(file), model, std::move(progress));
    }

private:
    std::unique_ptr<ModelService> installed_;
    WhisperModel model_;
    std::filesystem::path file_;
};

// Ctrl-C arrives as a signal; a thread of its own turns each one into work on
// the main queue, where the run can react to it.
class Interrupts {
public:
    // Installs the SIGINT handler and starts the watcher thread. The handler only posts the
    // semaphore, which is async-signal-safe, and reaches it through the static current_, since a
    // handler gets no object; counting and posting to the queue happen on the watcher.
    Interrupts(MainQueue& queue, std::function<void(int count)> onInterrupt)
        : queue_(queue), onInterrupt_(std::move(onInterrupt)) {
        ::sem_init(&arrived_, 0, 0);
        current_ = this;
        struct sigaction action {};
        action.sa_handler = [](int) { ::sem_post(&current_->arrived_); };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_);
        watcher_ = std::thread([this] { watch(); });
    }
    // The old handler is restored first, so no new signal posts the semaphore being torn down;
    // setting ending_ and posting once more wakes the watcher, which returns before the join.
    ~Interrupts() {
        ::sigaction(SIGINT, &previous_, nullptr);
        ending_ = true;
        ::sem_post(&arrived_);
        watcher_.join();
        ::sem_destroy(&arrived_);
        current_ = nullptr;
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    void watch() {
        int count = 0;
        while (true) {
            // sem_wait is retried whenever it returns nonzero, as when a signal interrupts the
            // wait with EINTR.
            while (::sem_wait(&arrived_) != 0) {
            }
            if (ending_) return;
            // count runs for the object's whole life: the first two Ctrl-Cs reach onInterrupt_ as
            // 1 and 2.
            ++count;
            // A third Ctrl-C leaves at once, whatever the main queue is doing.
            if (count >= 3) std::_Exit(kInterrupted);
            // count is captured by value, so each posted callback sees its own number even if
            // another signal comes first.
            queue_.post([this, count] { onInterrupt_(count); });
        }
    }

    // The one instance the signal handler can reach; set by the constructor and cleared by the
    // destructor.
    static inline Interrupts* current_ = nullptr;
    MainQueue& queue_;
    std::function<void(int)> onInterrupt_;
    sem_t arrived_;
    struct sigaction previous_ {};
    // Atomic because the destructor sets it on the main thread while the watcher reads it.
    std::atomic<bool> ending_{false};
    std::thread watcher_;
};

// Translation is expected for the sample, for a detected language and for a named language other
// than the target: --from es --to en translates, --from en --to en does not.
bool expectsTranslation(const ListenOptions& options) {
    return options.sample || !options.spoken || *options.spoken != options.target;
}

struct ListenOutcome {
    // The last notice the controller published; any notice makes the exit status 1.
    std::optional<std::string> notice;
    // The caption server or a live caption file could not start, or a live file failed.
    std::optional<std::string> sharingFailure;
    bool sharingRefused = false;  // at the start: nothing was captioned
    bool writeFailed = false;
    // Participants and lines copied from the ledger as the run ends, for --save and --transcript.
    ConversationFile conversation;
};

// Starts from the system services for this queue and settings, puts a ModelFile in front of the
// installed models for --model-file, and removes sample playback for --mute.
SessionServices servicesFor(const ListenOptions& options, MainQueue& queue, PreferencesStore& settings) {
    SessionServices services = SessionServices::system(queue, settings);
    if (options.modelFile)
        services.models = std::make_unique<ModelFile>(std::move(services.models), options.model, *options.modelFile);
    if (options.mute) services.playSample = nullptr;
    return services;
}

// Runs one captioning session on queue. Everything that refers to the controller is declared after
// it in the inner block, so the subscriptions, interrupts, sharing and deadline are gone before
// the controller is destroyed.
ListenOutcome listen(const ListenOptions& options, LoopQueue& queue, const std::shared_ptr<SessionRecorder>& recorder) {
    InMemoryPreferences settings;
    storeSettings(options, settings);
    ListenOutcome outcome;
    CaptionPrinter printer(options.style, expectsTranslation(options));
    {
        SessionServices services = servicesFor(options, queue, settings);
        // The recorder wraps the services before the controller takes them, so what they tell the
        // controller goes through the recorder.
        if (recorder) services = recorder->record(std::move(services), settings);
        SessionController controller(queue, settings, std::move(services));
        // Every operation is written to the recording just before it runs.
        const auto act = [&](std::string_view name, void (SessionController::*operation)()) {
            if (recorder) recorder->action(name, controller);
            (controller.*operation)();
        };
        // started turns true once the phase leaves idle: before that, a notice or Ctrl-C quits the
        // loop; after it, the return to idle does.
        bool started = false;
        // The --seconds stop; cancelled before the block ends so it never runs in the final drain
        // of the queue, when controller no longer exists.
        DelayedWork deadline;
        // Keeps the deadline to one, set on the first entry into running.
        bool timed = false;
        std::vector<Subscription> subscriptions;
        std::unique_ptr<ConversationSharing> sharing;
        // Sharing is built only when a sharing option was given.
        if (options.sharing.any()) {
            try {
                sharing = std::make_unique<ConversationSharing>(
                    queue,
                    ConversationSharing::Options{.port = options.sharing.port,
                                                 .server = {},
                                                 .files = {options.sharing.liveVTT, options.sharing.liveText},
                                                 .translates = expectsTranslation(options)},
                    [&controller]() -> const CaptionLedger& { return controller.ledger(); },
                    [&](std::string sentence) {
                        // A sharing failure during the run is shown as a notice and the first one
                        // is kept; captioning goes on, but the exit status becomes 1.
                        printer.notice(sentence);
                        if (!outcome.sharingFailure) outcome.sharingFailure = std::move(sentence);
                    });
            } catch (const std::runtime_error& error) {
                outcome.sharingFailure = error.what();
                outcome.sharingRefused = true;
            }
            // server() is null without --serve; the address goes to standard error so standard
            // output keeps only captions.
            if (const CaptionServer* server = sharing ? sharing->server() : nullptr)
                std::fprintf(stderr, "Sharing captions at %s\n", server->overlayAddress().c_str());
        }
        // The status line is redrawn on every phase and pending-phrase change, with the
        // controller's empty-caption status and the current ledger.
        const auto showStatus = [&] { printer.statusChanged(controller.emptyCaptionStatus(), controller.ledger()); };
        // Each ledger change goes to the printer first, then to sharing.
        subscriptions.push_back(controller.ledgerChanges().subscribe([&](const CaptionLedger& ledger) {
            printer.ledgerChanged(ledger);
            if (sharing) sharing->ledgerChanged(ledger);
        }));
        subscriptions.push_back(controller.notice().subscribe([&](const std::optional<std::string>& notice) {
            if (!notice) return;
            printer.notice(*notice);
            outcome.notice = notice;
            // A start refused with a notice ends the command.
            if (!started) queue.quit();
        }));
        subscriptions.push_back(controller.translationNotice().subscribe([&](const std::optional<std::string>& notice) {
            if (notice) printer.notice(*notice, "translationNotice");
        }));
        subscriptions.push_back(controller.pendingPhrases().subscribe([&](const std::optional<int>&) { showStatus(); }));
        subscriptions.push_back(controller.phase().subscribe([&](CapturePhase phase) {
            showStatus();
            if (phase != CapturePhase::idle) started = true;
            // The deadline counts from the first time the phase reaches running, not from the
            // command's start, so time spent before running is not counted.
            if (phase == CapturePhase::running && options.seconds && !timed) {
                timed = true;
                deadline = queue.postAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*options.seconds)),
                                           [&] {
                                               // Toggled only while still running; a run already
                                               // stopping or idle is left alone.
                                               if (controller.phase().value() == CapturePhase::running)
                                                   act("toggleCapture", &SessionController::toggleCapture);
                                           });
            }
            // Reaching idle after having started ends the loop.
            if (phase == CapturePhase::idle && started) queue.quit();
        }));
        // The first Ctrl-C stops capture and lets heard phrases finish, unless already stopping; a
        // second one, or a first while stopping, discards pending phrases when the controller
        // allows it.
        Interrupts interrupts(queue, [&](int count) {
            if (count == 1 && controller.phase().value() != CapturePhase::stopping) {
                act("toggleCapture", &SessionController::toggleCapture);
            } else if (controller.canDiscard().value()) {
                act("discardPending", &SessionController::discardPending);
            }
            // Before capture has started there is nothing to finish, so Ctrl-C quits the loop.
            if (!started) queue.quit();
        });
        // Starting is posted so it runs inside queue.run(), after every subscription and the
        // interrupt handler are in place.
        if (!outcome.sharingRefused) {
            queue.post([&] {
                if (options.sample) act("trySample", &SessionController::trySample);
                else act("toggleCapture", &SessionController::toggleCapture);
            });
            queue.run();
        }
        // After the loop, the printer prints every unprinted line, sharing finishes and is
        // destroyed while the controller still exists, and the conversation is copied out.
        deadline.cancel();
        printer.finish(controller.ledger());
        if (sharing) sharing->finish(controller.ledger());
        sharing.reset();
        outcome.conversation.participants = controller.ledger().participants();
        outcome.conversation.lines = controller.ledger().lines();
        subscriptions.clear();
    }
    // Let the controller's last tasks see their cancellation, and the engines
    // free their models, before the process ends.
    queue.post([&queue] { queue.quit(); });
    // One more loop: the posted quit runs only after the work queued before it.
    queue.run();
    WhisperModelHandle::waitForClosing();
    // Read after finish, so a write that failed while printing the last lines counts too.
    outcome.writeFailed = printer.writeFailed();
    return outcome;
}

// Problems with the options that only the computer can tell: a model that
// is not installed or a file that is not a whisper model.
std::optional<std::string> unusable(const ListenOptions& options) {
    if (options.engine != RecognitionBackend::whisper) return std::nullopt;
    if (options.modelFile) {
        const ModelFileCheck check = checkModelFile(options.modelFile->string());
        // A file that fails the check returns its problem; a sound file skips the installed-model
        // check.
        if (!check.sound) return check.problem;
        return std::nullopt;
    }
    if (options.sample) return std::nullopt;  // the sample falls back to the base model, or says what to install
    // For a model that is missing, the sentence names the command that installs it.
    if (!ModelStore::product().installedPath(options.model)) {
        const std::string name(options.model.rawValue());
        return std::string(options.model.title()) + " is not installed; install it with \"ondine-cli models download " +
               name + "\" or choose another with --model.";
    }
    return std::nullopt;
}

// Usage mistakes, unusable models and a recording file that cannot be opened give 2; failures
// after the run give 1. A refused sharing start is reported before anything is written, and the
// recording is closed before the conversation and transcript are saved.
int run(const std::vector<std::string>& words) {
    const ListenOptions options = readOptions(words);
    if (const auto problem = unusable(options)) return report(kBadInput, *problem);
    LoopQueue queue;
    std::shared_ptr<SessionRecorder> recorder;
    if (options.record) {
        try {
            recorder = std::make_shared<SessionRecorder>(queue, *options.record);
        } catch (const std::runtime_error& error) {
            return report(kBadInput, error.what());
        }
    }
    const ListenOutcome outcome = listen(options, queue, recorder);
    if (outcome.sharingRefused) return report(kFailure, *outcome.sharingFailure);
    if (recorder) {
        if (const auto failure = recorder->close()) return report(kFailure, *failure);
    }
    if (outcome.writeFailed) return report(kFailure, "ondine-cli listen: writing the captions failed.");
    if (options.save) {
        if (const auto failure = outcome.conversation.write(*options.save)) return report(kFailure, *failure);
    }
    if (options.transcript) {
        if (const auto failure = saveTranscript(options.format, outcome.conversation.lines, true, *options.transcript))
            return report(kFailure, *failure);
    }
    // A notice or sharing failure during the run gives 1, but only after the files above are
    // written.
    if (outcome.notice || outcome.sharingFailure) return kFailure;
    return kSuccess;
}

}  // namespace

// The command's row for CommandTable; the help text is what --help prints after the usage line.
extern const Command listenCommand{
    "listen",
    "[--source system|microphone|app:ID] [--from LANG|auto] [--to LANG] [--engine whisper|system]\n"
    "       [--model NAME | --model-file FILE] [--mode MODE] [--voices] [--sample [--mute]] [--seconds N]\n"
    "       [--json] [--save FILE] [--transcript FILE [--format FORMAT]] [--record FILE]\n"
    "       [--serve [PORT]] [--live-vtt FILE] [--live-text FILE]",
    "live captions of what plays or is said, with translations",
    R"(Captions audio as it plays: all system audio (the default), one application's
audio or the microphone, recognised on this computer and translated into the
subtitle language.

Options:
  -s, --source SOURCE   system, microphone or app:IDENTIFIER (ondine-cli apps
                        lists the identifiers)
  -f, --from LANG       the spoken language, or auto to detect it (default;
                        whisper only)
  -t, --to LANG         the subtitle language (default en)
  -e, --engine ENGINE   whisper (default) or system, the system speech back
                        end (PocketSphinx), which needs no model download
  -m, --model NAME      an installed whisper model: base (default), small,
                        large-v3-q5_0 or large-v3 (see ondine-cli models)
      --model-file FILE any whisper.cpp model file instead
      --mode MODE       fast, balanced (default) or accurate
      --voices          group the lines by voice
      --sample          caption the built-in Spanish sample instead, played
                        aloud unless --mute is given
      --seconds N       stop after N seconds of captioning
      --json            one JSON object per change of the conversation
      --save FILE       write the conversation file at the end
      --transcript FILE write a transcript at the end, as --format (text,
                        srt, bilingual-text (default) or bilingual-srt)
      --record FILE     write everything the engines and translation told the
                        controller, to replay it later (ondine-cli replay)
      --serve [PORT]    share the captions with programs on this computer:
                        a caption page for a browser or a streaming program's
                        browser source at http://localhost:PORT/overlay, the
                        caption messages at ws://localhost:PORT/captions and
                        the transcript at /transcript.srt, .vtt and .txt
                        (default port 7373; 0 picks a free one)
      --live-vtt FILE   append each finished caption to FILE as a WebVTT cue
      --live-text FILE  keep the caption shown now and its translation in
                        FILE, replaced on every change (for a text source)

On a terminal the caption is redrawn in place as it grows and each finished
line scrolls up with its time, speaker and translation; otherwise each
finished line is printed once its translation is in. Ctrl-C stops and
finishes the phrases already heard; a second Ctrl-C discards them; a third
ends at once. The exit status is 0 after a run, 1 when the run failed (its
reason is printed) and 2 for a mistake in the options.
)",
    run,
};

}  // namespace ondine::cli
