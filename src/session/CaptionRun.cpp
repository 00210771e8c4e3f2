// The run side of the session controller: starting audio capture and an
// engine in the right order, turning engine events into changes of the
// conversation, switching languages without losing audio, and stopping.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/LocaleServices.h"
#include "vocabulary/CaptionText.h"
#include "session/SessionState.h"

namespace ondine::detail {

namespace {

// The clip-to-line map never holds more clips than this.
constexpr std::size_t kMappedClips = 64;

// Shown after a graceful stop whose drain did not complete, and only while discarding was still
// offered and no other notice was up.
constexpr std::string_view kDrainInterrupted = "Stopped before Whisper finished the last phrase.";

// The run `run` is still the one whose events count.
bool isCurrent(const SessionState& state, const Uuid& run) { return !state.closed && state.epoch == run; }

// The state, when a callback of `run` still counts.
std::shared_ptr<SessionState> currentState(const std::weak_ptr<SessionState>& weak, const Uuid& run) {
    // Null when the state is gone, closed, or its epoch has moved on from this run. Stops,
    // discards, failures and closing replace the epoch with a new random value, so callbacks of an
    // older run find nothing.
    auto state = weak.lock();
    return state && isCurrent(*state, run) ? state : nullptr;
}

// After every wait of a start: the run was stopped, replaced or cancelled.
Task<void> throwIfStale(const SessionState& state, const Uuid& run) {
    // Called after each wait in a start, because the state may have changed while suspended; the
    // start unwinds as TaskCancelled, which startTask does not report as a failure.
    const bool cancelled = co_await taskIsCancelled();
    if (cancelled || !isCurrent(state, run)) throw TaskCancelled();
}

std::runtime_error missingFile(const std::filesystem::path& file) {
    // Built as a filesystem_error with a no-such-file code and returned as std::runtime_error, one
    // of its base classes.
    return std::filesystem::filesystem_error("The file “" + file.filename().string() + "” doesn’t exist.", file,
                                             std::make_error_code(std::errc::no_such_file_or_directory));
}

CaptionLedger::AudioRange shifted(WhisperClip::Range range, std::int64_t offset) {
    // Adds the run's offset, which is the position in milliseconds a switched run continues from
    // and zero for a fresh run, to both ends: with offset 60000, the range 1200…3400 becomes
    // 61200…63400.
    return {range.lower + offset, range.upper + offset};
}

void mapClip(SessionState& state, std::uint64_t clip, const Uuid& line) {
    // A later call for the same clip number overwrites its line.
    state.clipLineIDs[clip] = line;
    // Keys are ordered by clip number, so begin() is the lowest. Past 64 entries the oldest clip
    // is forgotten, and later callbacks for it find no line.
    if (state.clipLineIDs.size() > kMappedClips) state.clipLineIDs.erase(state.clipLineIDs.begin());
}

std::optional<Uuid> mappedLine(const SessionState& state, std::uint64_t clip) {
    const auto found = state.clipLineIDs.find(clip);
    if (found == state.clipLineIDs.end()) return std::nullopt;
    return found->second;
}

// The line a whisper clip writes to: its mapped line while that is still the
// current line; a new line for a clip newer than every mapped one; else none
// (a late clip must not reopen a finished line).
std::optional<Uuid> activeRow(const SessionState& state, std::uint64_t clip) {
    // With clips 5→A and 6→B mapped and B current: clip 6 gives B; clip 5 gives none because A is
    // finished; clip 7 gets a fresh ID; an unmapped clip 4 gives none.
    if (const auto line = mappedLine(state, clip)) {
        const auto& current = state.ledger.current();
        if (current && current->id == *line) return line;
        return std::nullopt;
    }
    // With nothing mapped, as right after launch clears the map, any clip opens a new line; the
    // new ID is mapped only once handleCaption has received the text.
    if (state.clipLineIDs.empty() || clip >= state.clipLineIDs.rbegin()->first) return state.services.newID();
    return std::nullopt;
}

std::optional<std::string> detectedCode(const RunSettings& run, std::optional<std::uint64_t> clip) {
    const auto& detected = run.notes->detectedLanguage;
    // The detected language counts only in automatic runs and only for the clip it was reported
    // on, so onSourceLanguage must fire for a clip before that clip's caption arrives.
    if (!run.automatic || !clip || !detected || detected->first != *clip) return std::nullopt;
    return detected->second;
}

std::optional<std::string> sourceLanguageOf(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    // Turns a Whisper code back into the language's raw value; an unknown code gives none, and the
    // translator then gets no source language.
    for (const CaptionLanguage language : CaptionLanguage::allCases())
        if (language.whisperCode() == *code) return std::string(language.rawValue());
    return std::nullopt;
}

void handleCaption(SessionState& state, const RunSettings& run, std::optional<std::uint64_t> clip,
                   const std::string& text, bool isFinal, bool inTarget) {
    // Shared by both engines. System speech passes no clip, so its lines get no utterance ID or
    // audio range from here.
    const auto code = detectedCode(run, clip);
    CaptionLedger::ReceiveOptions options;
    if (code) options.sourceLabel = locale::englishDisplayName(*code);
    // In automatic runs, text judged to be in the target counts both as matching and as recognised
    // target. In fixed-language runs it only marks recognition of the target, and only when the
    // spoken language and the target differ.
    if (run.automatic) {
        options.sourceMatchesTarget = inTarget;
        options.recognizedTarget = inTarget;
    } else {
        options.recognizedTarget = inTarget && run.spoken != run.target;
    }
    if (clip) {
        options.utteranceID = activeRow(state, *clip);
        // A clip that may not write is dropped before the ledger is touched or observers are told.
        if (!options.utteranceID) return;
        const auto& range = run.notes->clipRange;
        // The noted range is used only if it was reported for this same clip.
        if (range && range->first == *clip) options.audioRange = range->second;
    }
    // receive may return no line; observers are told of the change either way.
    const auto line = state.ledger.receive(text, isFinal, run.spoken, run.target, options);
    if (line) {
        // Mapping the line the ledger actually used lets later English, speaker and voice
        // callbacks for this clip find it.
        if (clip) mapClip(state, *clip, line->id);
        // Both draft and final text are sent, with isFinal, together with the detected source
        // language when one is known.
        if (run.translates() && !line->sourceMatchesTarget && state.services.translator)
            state.services.translator->submit(line->original, line->id, isFinal, sourceLanguageOf(code));
    }
    state.ledgerChanged();
}

void fail(const std::shared_ptr<SessionState>& state, const std::string& message, const Uuid& run) {
    // A failure that belongs to an older run is ignored.
    if (state->epoch != run) return;
    state->notice.set(message);
    // While stopping, for example during a drain, a failure abandons only what is pending: a new
    // epoch drops further callbacks, Whisper stops, and a language switch in progress becomes a
    // full stop. In any other phase the run stops without draining.
    if (state->phase.value() == CapturePhase::stopping) {
        state->isSwitchingLanguages.set(false);
        state->epoch = Uuid::random();
        state->services.whisper->stop(false);
    } else {
        stopRun(state, false, std::nullopt);
    }
}

WhisperRunCallbacks whisperCallbacks(const std::shared_ptr<SessionState>& owner, const RunSettings& run) {
    // Each callback holds only a weak pointer and a copy of the run, and first checks through
    // currentState that this run still counts. Callbacks from a stopped or replaced run, or from
    // after the session is gone, therefore do nothing.
    const std::weak_ptr<SessionState> weak = owner;
    WhisperRunCallbacks callbacks;
    callbacks.onCaption = [weak, run](std::uint64_t clip, const std::string& text, bool isFinal, bool inTarget) {
        if (const auto state = currentState(weak, run.id)) handleCaption(*state, run, clip, text, isFinal, inTarget);
    };
    auto english = [weak, run](bool isDraft) {
        // Final and draft English text reach only a clip already mapped to a line; they never open
        // a line.
        return [weak, run, isDraft](std::uint64_t clip, const std::string& source, const std::string& text) {
            const auto state = currentState(weak, run.id);
            if (!state) return;
            const auto line = mappedLine(*state, clip);
            if (!line) return;
            state->ledger.apply(text, source, *line, isDraft);
            state->ledgerChanged();
        };
    };
    callbacks.onEnglish = english(false);
    callbacks.onEnglishDraft = english(true);
    // The English preview can open a line through activeRow, before the clip's caption arrives.
    callbacks.onEnglishFirst = [weak, run](std::uint64_t clip, const std::string& code, const std::string& text,
                                           WhisperClip::Range range) {
        const auto state = currentState(weak, run.id);
        if (!state) return;
        const auto line = activeRow(*state, clip);
        if (!line) return;
        // Automatic runs label the preview with the detected code's English name, or with the bare
        // code when it has none; fixed-language runs use the spoken language's title.
        const std::string label =
            run.automatic ? locale::englishDisplayName(code).value_or(code) : run.spoken.title();
        state->ledger.previewEnglish(text, *line, label, shifted(range, run.offsetMilliseconds));
        const auto& current = state->ledger.current();
        // The clip is mapped only when the preview actually became the current line.
        if (current && current->id == *line) mapClip(*state, clip, *line);
        state->ledgerChanged();
    };
    callbacks.onSourceLanguage = [weak, run](std::uint64_t clip, const std::string& code) {
        // Only noted here; handleCaption reads it, through detectedCode, when this clip's caption
        // arrives.
        if (currentState(weak, run.id)) run.notes->detectedLanguage = {clip, code};
    };
    callbacks.onAudioRange = [weak, run](std::uint64_t clip, WhisperClip::Range range) {
        // Noted already shifted onto the conversation's clock, and read by handleCaption for the
        // same clip.
        if (currentState(weak, run.id)) run.notes->clipRange = {clip, shifted(range, run.offsetMilliseconds)};
    };
    callbacks.onSpeaker = [weak, run](std::uint64_t clip, std::optional<int> cluster) {
        const auto state = currentState(weak, run.id);
        // A clip with no speaker cluster changes nothing.
        if (!state || !cluster) return;
        const auto line = mappedLine(*state, clip);
        if (!line) return;
        state->ledger.assignDetectedSpeaker(*cluster, *line);
        state->ledgerChanged();
    };
    callbacks.onVoiceEvidence = [weak, run](std::uint64_t clip, const SpeakerEvidence& evidence) {
        const auto state = currentState(weak, run.id);
        if (!state) return;
        const auto line = mappedLine(*state, clip);
        if (!line) return;
        // Each piece of evidence begins the saved-voice session for this conversation before it is
        // received.
        state->services.savedVoices->beginSession(run.conversationID);
        state->services.savedVoices->receive(evidence, *line, state->ledger);
        state->ledgerChanged();
    };
    callbacks.onFailure = [weak, run](const std::string& message) {
        // A failure that Whisper reports goes through fail, unless the run no longer counts.
        if (const auto state = currentState(weak, run.id)) fail(state, message, run.id);
    };
    callbacks.onBacklog = [weak, run](const std::string& message) {
        const auto state = currentState(weak, run.id);
        if (!state) return;
        state->notice.set(message);
        // A backlog keeps its notice and stops the run gracefully; a running Whisper run then
        // drains what is already queued.
        stopRun(state, true, std::nullopt);
    };
    return callbacks;
}

Task<void> startCapture(std::shared_ptr<SessionState> owner, const RunSettings& run) {
    const std::weak_ptr<SessionState> weak = owner;
    // The audio callback owns a copy of the buffer's shared pointer, so the buffer lives as long
    // as the callback does.
    auto buffer = run.buffer;
    auto onBuffer = [buffer](AudioBuffer audio) { buffer->append(std::move(audio)); };
    // A failure may come from any thread: it is looked at on the main queue,
    // against the conversation it belongs to.
    auto onFailure = [weak, &queue = owner->queue, conversation = run.conversationID](const std::string& message) {
        queue.post([weak, conversation, message] {
            const auto state = weak.lock();
            // Failures are matched by conversation rather than by run, because a language switch
            // starts a new run on the same capture. A failure while idle is dropped; otherwise it
            // fails whichever epoch is current.
            if (!state || state->closed || state->conversationID != conversation) return;
            if (state->phase.value() == CapturePhase::idle) return;
            fail(state, message, state->epoch);
        });
    };
    std::optional<std::string> application;
    // Only an application source names the application to capture.
    if (run.source == AudioSource::application) application = run.applicationID;
    co_await owner->services.capture->start(run.source, std::move(application), std::move(onBuffer),
                                            std::move(onFailure));
}

Task<AudioInput> startWhisper(std::shared_ptr<SessionState> state, const RunSettings& run) {
    const ModelService& models = *state->services.models;
    const auto modelFile = models.installedPath(run.model);
    // A model that is not installed ends the start with a missing-file error naming it.
    if (!modelFile) throw missingFile(run.model.filename());
    WhisperRunOptions options;
    options.modelPath = *modelFile;
    options.spoken = run.spoken;
    options.target = run.target;
    options.autoDetect = run.automatic;
    options.identifySpeakers = run.identifySpeakers;
    options.mode = state->performanceMode.value();
    // The base model's path, when that model is installed, is passed for previews, and a
    // continuing run reuses the loaded models.
    options.previewModelPath = models.installedPath(WhisperModel::base);
    options.reusingModels = !run.fresh;
    auto sink = co_await state->services.whisper->start(std::move(options), whisperCallbacks(state, run));
    co_return AudioInput(std::move(sink));
}

Task<AudioInput> startSpeech(std::shared_ptr<SessionState> owner, const RunSettings& run) {
    std::string locale = run.spoken.speechLocale();
    if (const auto& locales = owner->systemSourceLocales.value()) {
        // A locale the system reports for the spoken language replaces the default one.
        if (const auto found = locales->find(run.spoken); found != locales->end()) locale = found->second.identifier;
    }
    const std::weak_ptr<SessionState> weak = owner;
    auto onCaption = [weak, run](const std::string& text, bool isFinal) {
        // System speech has no clips, so whether the text is in the target is judged from the text
        // itself.
        if (const auto state = currentState(weak, run.id))
            handleCaption(*state, run, std::nullopt, text, isFinal, CaptionText::appearsInTargetLanguage(text, run.target));
    };
    auto onFailure = [weak, run](const std::string& message) {
        if (const auto state = currentState(weak, run.id)) fail(state, message, run.id);
    };
    co_return co_await owner->services.speech->start(std::move(locale), std::move(onCaption), std::move(onFailure));
}

void beginRunning(SessionState& state, const RunSettings& run) {
    // From here on, a stop can no longer restore the conversation that came before this run.
    state.previousConversation.reset();
    state.services.savedVoices->beginSession(run.conversationID);
}

// Plays the sample aloud and feeds it to the engine at the pace it plays; a
// sample that has played to its end stops like the Stop button.
Task<void> runSample(std::shared_ptr<SessionState> state, const RunSettings& run, AudioInput input) {
    const auto file = state->services.sampleFile();
    if (!file) throw missingFile("SampleSpanish.wav");
    // Playback is optional; the engine is fed either way.
    if (state->services.playSample) state->samplePlayer = state->services.playSample(*file);
    beginRunning(*state, run);
    state->phase.set(CapturePhase::running);
    showSavedOverlay(*state);
    // Returns once the sample has streamed at playing pace; if the run was stopped in the
    // meantime, the stale check throws instead of stopping it a second time.
    co_await state->services.streamSample(*file, std::move(input));
    co_await throwIfStale(*state, run.id);
    stopRun(state, true, std::nullopt);
}

Task<void> startEngines(std::shared_ptr<SessionState> state, RunSettings run) {
    // The translator starts before any engine. Fixed-language runs give it the spoken language;
    // automatic runs leave the source open.
    if (run.translates() && state->services.translator) {
        std::optional<std::string> source;
        if (!run.automatic) source = std::string(run.spoken.rawValue());
        state->services.translator->start(std::move(source), std::string(run.target.rawValue()));
    }
    // A run that continues after a switch finds capture still filling the buffer, and a sample run
    // has no buffer, so only a fresh run with a buffer starts capture.
    const bool freshCapture = run.fresh && run.buffer != nullptr;
    AudioInput input;
    if (run.backend == RecognitionBackend::whisper) {
        // Capture first, so nothing said while the model loads is lost.
        if (freshCapture) {
            // With Whisper, capture begins before the model loads, so speech said in the meantime
            // is buffered.
            co_await startCapture(state, run);
            co_await throwIfStale(*state, run.id);
        }
        input = co_await startWhisper(state, run);
    } else {
        input = co_await startSpeech(state, run);
    }
    co_await throwIfStale(*state, run.id);

    if (run.sample) {
        co_await runSample(state, run, std::move(input));
        co_return;
    }
    // With system speech, capture begins only after the recogniser has started.
    if (run.backend == RecognitionBackend::systemSpeech && freshCapture) {
        co_await startCapture(state, run);
        co_await throwIfStale(*state, run.id);
    }
    // A non-sample run that reaches this point without a buffer unwinds as cancelled.
    if (!run.buffer) throw TaskCancelled();
    // Connecting hands the held audio, and all audio after it, to the engine's input through the
    // feeder.
    co_await run.buffer->connect(state->queue, state->feeder, std::move(input));
    co_await throwIfStale(*state, run.id);
    beginRunning(*state, run);
    // Only at this point does a switch end and the run count as running.
    state->isSwitchingLanguages.set(false);
    state->phase.set(CapturePhase::running);
    if (run.fresh) showSavedOverlay(*state);
    // A language chosen while starting takes effect now.
    applyLanguageChoice(state);
}

Task<void> startTask(std::shared_ptr<SessionState> state, RunSettings run, std::shared_ptr<Event> ended) {
    const Uuid id = run.id;
    // The ended event is set whatever the outcome, because a stop may be waiting on it before it
    // stops the engines.
    auto outcome = co_await attempt(startEngines(state, std::move(run)));
    const bool cancelled = co_await taskIsCancelled();
    ended->set();
    // Cancellation and a closed session end quietly. A real failure goes to fail, which ignores it
    // if the epoch has moved on.
    if (outcome.succeeded() || outcome.wasCancelled() || cancelled || state->closed) co_return;
    fail(state, outcome.message(), id);
}

// Stops capture and waits for it; a capture that fails to stop has nothing
// left to report.
Task<void> stopCapture(std::shared_ptr<SessionState> state) {
    // attempt swallows any error from stopping.
    co_await attempt(state->services.capture->stop());
}

Task<void> endSwitchTask(std::shared_ptr<SessionState> state) {
    co_await stopCapture(state);
    if (state->closed) co_return;
    // The phase becomes idle only after capture has stopped, and not at all if the session closed
    // in the meantime.
    state->phase.set(CapturePhase::idle);
}

// Ends a switch whose new languages cannot be started: the conversation
// stays, capture ends.
void endLanguageSwitch(const std::shared_ptr<SessionState>& state) {
    // The conversation stays. The buffer is released, Whisper stops, and capture stops in the
    // background while the phase shows stopping.
    state->isSwitchingLanguages.set(false);
    state->runningPair.reset();
    state->captureInput.reset();
    state->services.whisper->stop(false);
    state->phase.set(CapturePhase::stopping);
    state->stopping = spawn(endSwitchTask(state));
}

void finishCapture(SessionState& state) {
    // Marks the ledger's capture as finished, clears the drain count and the discard offer, and
    // leaves the phase idle, which startRun's checks need before it can begin the next run of a
    // switch.
    state.canDiscard.set(false);
    state.pendingPhrases.set(std::nullopt);
    state.ledger.finishCapture();
    state.ledgerChanged();
    state.phase.set(CapturePhase::idle);
}

// drains: Whisper finishes its queued phrases first. awaitsTranslation: the translator finishes
// before the engines stop. switchingAt: the position a switched run continues from, present only
// for a switch. startEnded: present when a start was still in progress.
struct StopPlan {
    bool drains = false;
    bool awaitsTranslation = false;
    std::optional<std::int64_t> switchingAt;
    std::shared_ptr<Event> startEnded;
};

Task<void> stopTask(std::shared_ptr<SessionState> state, StopPlan plan) {
    // A switch keeps capture running, so speech keeps filling the buffer.
    if (!plan.switchingAt) co_await stopCapture(state);
    if (state->closed) co_return;
    if (plan.drains) {
        const std::weak_ptr<SessionState> weak = state;
        // Reports how many phrases are left while Whisper drains.
        auto progress = [weak](int left) {
            if (const auto owner = weak.lock()) owner->pendingPhrases.set(left);
        };
        auto finished = co_await attempt(state->services.whisper->finish(std::move(progress)));
        if (state->closed) co_return;
        // The drain is complete only when finish succeeded and returned true.
        const bool complete = finished.succeeded() && finished.value();
        if (!complete && state->canDiscard.value() && !state->notice.value())
            state->notice.set(std::string(kDrainInterrupted));
        // The drain's callbacks are in; a new epoch makes anything later from this run count for
        // nothing.
        state->epoch = Uuid::random();
    }
    if (plan.awaitsTranslation && state->services.translator) {
        // The translator is told whether this stop is a switch.
        co_await attempt(state->services.translator->finish(plan.switchingAt.has_value()));
        if (state->closed) co_return;
    }
    if (plan.startEnded) {
        // The engines stop only after a cancelled start has fully unwound.
        co_await plan.startEnded->wait();
        if (state->closed) co_return;
    }
    state->services.speech->stop();
    // Whisper is told whether a switch is under way.
    state->services.whisper->stop(state->isSwitchingLanguages.value());
    if (state->isSwitchingLanguages.value()) {
        // Capture keeps running into the startup buffer, which holds the
        // audio until the next engine connects.
        finishCapture(*state);
        // The switch flag is read again after finishCapture; without it, or without a held
        // position, the running pair is cleared instead of a run starting.
        if (state->isSwitchingLanguages.value() && plan.switchingAt) {
            startRun(state, false, plan.switchingAt);
        } else {
            state->runningPair.reset();
        }
        co_return;
    }
    // A stop that began as a switch did not stop capture at the start, so capture is stopped here
    // and the buffer is then released.
    co_await stopCapture(state);
    if (state->closed) co_return;
    state->captureInput.reset();
    finishCapture(*state);
    state->runningPair.reset();
}

std::string applicationNotice(const std::string& applicationID) {
    std::string lower = applicationID;
    // The ID is matched without regard to letter case.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("discord") != std::string::npos) return "Open Discord and play audio, then start subtitles.";
    return "Open the application you want to caption and choose it under Audio.";
}

void launch(const std::shared_ptr<SessionState>& state, RunSettings run, std::optional<ModelStore::SampleSelection> selection) {
    SessionState& s = *state;
    run.id = Uuid::random();
    // The conversation and sample selection from before this run are kept, so a run stopped while
    // starting, before any caption, can be undone.
    s.previousConversation.emplace(s.ledger, s.sampleSelection.value());
    // The new run's ID becomes the epoch, so callbacks of any earlier run stop counting.
    s.epoch = run.id;
    s.sampleSelection.set(selection);
    // The sample is Spanish and is never detected automatically.
    run.spoken = run.sample ? CaptionLanguage::spanish : s.spoken.value();
    run.target = s.target.value();
    run.automatic = !run.sample && autoDetectActive(s);
    s.runningPair = SessionController::LanguagePair{run.spoken, run.target, run.automatic};
    // Only a fresh run starts a new conversation and a new capture buffer; a switched run keeps
    // both, along with the conversation ID. A fresh sample run gets no buffer.
    if (run.fresh) {
        s.conversationID = run.id;
        s.ledger.beginCapture();
        s.captureInput = run.sample ? nullptr : std::make_shared<StartupAudioBuffer>();
        s.ledgerChanged();
    }
    run.conversationID = s.conversationID;
    run.buffer = s.captureInput;
    run.source = s.source.value();
    run.applicationID = s.applicationID.value();
    // Speaker identification needs the setting, the Whisper engine, and an availability check that
    // is present and returns true.
    run.identifySpeakers = s.identifyVoices.value() && run.backend == RecognitionBackend::whisper &&
                           s.services.speakerIdentificationAvailable && s.services.speakerIdentificationAvailable();
    // Mappings from the previous run are cleared.
    s.clipLineIDs.clear();
    s.notice.set(std::nullopt);
    s.translationNotice.set(std::nullopt);
    // The translator is stopped here; startEngines starts it again.
    if (s.services.translator) s.services.translator->stop();
    s.currentRun = run;
    s.phase.set(CapturePhase::starting);
    auto ended = std::make_shared<Event>(s.queue);
    // The start task and its ended event are kept for stopRun.
    s.startup = StartTask{spawn(startTask(state, std::move(run), ended)), ended};
}

// An application check still running counts as unfinished preflight and blocks a second start.
bool canStart(const SessionState& state) {
    return !state.closed && state.phase.value() == CapturePhase::idle && !isDownloading(state) &&
           state.preflight.isFinished();
}

// A fresh run from an application: launches only while that application
// plays audio.
Task<void> launchFromApplication(std::shared_ptr<SessionState> state, RunSettings run) {
    const std::string applicationID = state->applicationID.value();
    auto applications = co_await attempt(state->services.capturableApplications());
    // The state may have changed during the query, so the start conditions are checked again.
    if (state->closed || state->phase.value() != CapturePhase::idle || isDownloading(*state)) co_return;
    // A failed query counts as the application not running.
    const bool running = applications.succeeded() &&
                         std::any_of(applications.value().begin(), applications.value().end(),
                                     [&](const CapturableApplication& app) { return app.id == applicationID; });
    // Cleared so that preflight no longer blocks later starts.
    state->preflight = {};
    if (!running) {
        state->notice.set(applicationNotice(applicationID));
        co_return;
    }
    launch(state, std::move(run), std::nullopt);
}

}  // namespace

void startRun(const std::shared_ptr<SessionState>& state, bool sample, std::optional<std::int64_t> continuingAt) {
    SessionState& s = *state;
    if (!canStart(s)) return;
    RunSettings run;
    run.sample = sample;
    // A continuing position marks a language switch: the run is not fresh, and its audio ranges
    // are offset by that position.
    run.fresh = !continuingAt;
    run.offsetMilliseconds = continuingAt.value_or(0);
    if (sample) {
        const WhisperModel preferred = s.whisperSize.value();
        const auto selection = s.services.models->sampleSelection(preferred);
        if (!selection) {
            refreshModelState(s);
            // When the preferred model is Base, no second model is suggested.
            const std::string fallback = preferred == WhisperModel::base ? "" : " or Whisper Base";
            s.notice.set("Install " + std::string(preferred.title()) + fallback + " in Models to try the Spanish sample.");
            return;
        }
        run.backend = RecognitionBackend::whisper;
        run.model = selection->model();
        launch(state, std::move(run), selection);
        return;
    }
    const auto targets = availableTargets(s);
    // With native targets on, a target that is unavailable for this source stops here; during a
    // switch, the switch ends and capture ends with it.
    if (s.nativeTargets.value() && std::find(targets.begin(), targets.end(), s.target.value()) == targets.end()) {
        s.notice.set("On-device translation to " + s.target.value().title() +
                     " is unavailable for this source. Choose another language under From or To.");
        if (continuingAt) endLanguageSwitch(state);
        return;
    }
    run.backend = s.engine.value();
    run.model = s.whisperSize.value();
    if (run.fresh) {
        // A fresh Whisper run without its model only refreshes the model state.
        if (run.backend == RecognitionBackend::whisper && !s.services.models->installedPath(run.model)) {
            refreshModelState(s);
            return;
        }
        if (s.source.value() == AudioSource::application) {
            // A fresh application run first checks that the application is playing, and that task
            // launches the run.
            s.preflight = spawn(launchFromApplication(state, std::move(run)));
            return;
        }
    }
    launch(state, std::move(run), std::nullopt);
}

void stopRun(const std::shared_ptr<SessionState>& state, bool gracefully, std::optional<std::int64_t> switchingAt) {
    SessionState& s = *state;
    const CapturePhase phase = s.phase.value();
    // Only a starting or running run can stop.
    if (phase != CapturePhase::starting && phase != CapturePhase::running) return;
    // Falls back to the requested pair and to default settings when no run is recorded.
    const SessionController::LanguagePair pair = s.runningPair.value_or(requestedPair(s));
    const RunSettings run = s.currentRun.value_or(RunSettings{});
    s.isSwitchingLanguages.set(switchingAt.has_value());

    // The earlier conversation is restored only while starting and with no current line.
    if (phase == CapturePhase::starting && s.previousConversation && !s.ledger.current()) {
        // Cancelled before any caption: the conversation before it comes back.
        s.ledger = s.previousConversation->first;
        s.sampleSelection.set(s.previousConversation->second);
        s.ledgerChanged();
    }
    s.previousConversation.reset();

    const bool fromRunning = phase == CapturePhase::running;
    // A graceful stop of running system speech finalises its open phrase below instead of
    // draining.
    const bool systemSpeechStop = gracefully && fromRunning && !run.sample && run.backend == RecognitionBackend::systemSpeech;
    StopPlan plan;
    plan.switchingAt = switchingAt;
    plan.drains = gracefully && fromRunning && (run.sample || run.backend == RecognitionBackend::whisper);
    // Translation is awaited only when one is needed, and a drain into an English target does not
    // wait for it.
    plan.awaitsTranslation = s.services.translator && (pair.automatic || pair.spoken != pair.target) &&
                             (!plan.drains || pair.target != CaptionLanguage::english);
    // A drain offers to discard. A system-speech stop offers it only while translation is awaited.
    // Any other stop offers nothing and waits for nothing.
    if (plan.drains) {
        s.canDiscard.set(true);
    } else if (systemSpeechStop) {
        s.canDiscard.set(plan.awaitsTranslation);
    } else {
        s.canDiscard.set(false);
        plan.awaitsTranslation = false;
    }
    // A draining stop keeps the epoch so the drain's callbacks still count; stopTask replaces it
    // once the drain ends.
    if (!plan.drains) s.epoch = Uuid::random();

    s.phase.set(CapturePhase::stopping);
    if (s.startup) {
        // The start is cancelled, but its ended event is kept so stopTask can wait for it to
        // unwind.
        s.startup->handle.cancel();
        plan.startEnded = s.startup->ended;
        s.startup.reset();
    }
    if (s.samplePlayer) {
        s.samplePlayer->stop();
        s.samplePlayer.reset();
    }

    if (systemSpeechStop && s.ledger.current() && !s.ledger.current()->isFinal) {
        // The recogniser will not finish the phrase it was hearing: it
        // becomes final as it stands, keeping its line.
        const CaptionLine line = *s.ledger.current();
        CaptionLedger::ReceiveOptions options;
        // Counts as recognised target only when the pair differs and the line's spoken label is
        // the target's title.
        options.recognizedTarget = pair.spoken != pair.target && line.spokenLabel == pair.target.title();
        s.ledger.receive(line.original, true, pair.spoken, pair.target, options);
        // The finalised line is sent for translation only when its labels differ.
        if (line.spokenLabel != line.targetLabel && s.services.translator)
            s.services.translator->submit(line.original, line.id, true);
        s.ledgerChanged();
    }

    s.services.speech->stop();
    // Whisper stops at once unless it is draining.
    if (!plan.drains) s.services.whisper->stop(false);
    s.stopping = spawn(stopTask(state, std::move(plan)));
}

void applyLanguageChoice(const std::shared_ptr<SessionState>& state) {
    SessionState& s = *state;
    // Only a running, non-sample run with a capture buffer switches, and only when the requested
    // pair differs from the running one.
    if (s.phase.value() != CapturePhase::running || !s.currentRun || s.currentRun->sample) return;
    if (s.runningPair && *s.runningPair == requestedPair(s)) return;
    if (!s.captureInput) return;
    // The buffer holds its audio from the position it returns, and the run stops gracefully as a
    // switch that continues from there.
    stopRun(state, true, s.captureInput->holdForLanguageChange());
}

void discardPending(const std::shared_ptr<SessionState>& state) {
    SessionState& s = *state;
    // Acts only while stopping with discarding offered: a new epoch drops pending results, and the
    // engines stop without finishing.
    if (s.phase.value() != CapturePhase::stopping || !s.canDiscard.value()) return;
    s.epoch = Uuid::random();
    s.canDiscard.set(false);
    s.services.whisper->stop(false);
    if (s.services.translator) s.services.translator->stop();
}

void toggleCapture(const std::shared_ptr<SessionState>& state) {
    SessionState& s = *state;
    switch (s.phase.value()) {
    case CapturePhase::starting:
    // One control both starts and stops.
    case CapturePhase::running: stopRun(state, true, std::nullopt); return;
    case CapturePhase::stopping:
        // While stopping, a press cancels a switch if one is under way, and otherwise discards
        // pending work.
        if (s.isSwitchingLanguages.value()) {
            // Cancels the switch: the stop in progress now ends capture too.
            s.isSwitchingLanguages.set(false);
            spawn(stopCapture(state));
        } else if (s.canDiscard.value()) {
            discardPending(state);
        }
        return;
    case CapturePhase::idle: startRun(state, false, std::nullopt); return;
    }
}

void closeSession(SessionState& state) {
    // Set first so every task and callback that checks the state ends; every task is then
    // cancelled and every engine stopped.
    state.closed = true;
    state.epoch = Uuid::random();
    state.preflight.cancel();
    if (state.startup) state.startup->handle.cancel();
    state.stopping.cancel();
    state.targetLookup.cancel();
    state.reverseLookup.cancel();
    state.sourceLookup.cancel();
    state.modelTransfer.cancel();
    if (state.samplePlayer) state.samplePlayer->stop();
    state.services.speech->stop();
    state.services.whisper->stop(false);
    if (state.services.translator) state.services.translator->stop();
    // Capture ends with the capture service, when the last task holding
    // this state has let go of it.
}

}  // namespace ondine::detail
