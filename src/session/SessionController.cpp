/*
 * Holds a captioning session's settings and derived state in one shared SessionState, publishes it
 * to observers, and saves choices to the preferences store. Each setter asserts the main queue,
 * sets a Published field, persists it, and then runs refresh helpers that recompute dependent
 * state: model readiness, system speech locales, and forward and reverse translation targets.
 * Refreshes that need a lookup spawn tasks holding the shared state. Those tasks drop their result
 * if the session has closed or the relevant language changed while they waited. The constructor
 * restores settings and subscribes to the translator's streams through weak pointers. Running,
 * stopping and sample capture are delegated to detail functions such as startRun, stopRun and
 * toggleCapture.
 */
#include "session/SessionController.h"

#include <algorithm>

#include "platform/PreferenceKeys.h"
#include "platform/Text.h"
#include "session/SessionState.h"

namespace ondine {

namespace detail {

namespace {

using Keys = PreferenceKeys;

// Passed to whisperSources to pick the source list for the two large variants.
bool isLargeModel(WhisperModel model) {
    return model == WhisperModel::largeV3 || model == WhisperModel::largeV3Q5;
}

// Matches a stored string against either a model's filename (what setWhisperSize saves) or its raw
// value. A missing key or an unknown string gives nullopt.
std::optional<WhisperModel> storedModel(const PreferencesStore& defaults) {
    const auto stored = defaults.getString(Keys::whisperSize);
    if (!stored) return std::nullopt;
    for (const WhisperModel model : WhisperModel::allCases) {
        if (*stored == model.filename() || *stored == model.rawValue()) return model;
    }
    return std::nullopt;
}

// Parse must return std::optional<T>. A missing key gives nullopt without calling parse.
template <class T, class Parse>
std::optional<T> storedValue(const PreferencesStore& defaults, std::string_view key, Parse parse) {
    const auto stored = defaults.getString(key);
    return stored ? parse(*stored) : std::nullopt;
}

// Whisper's list depends only on model size. For system speech, the sources are the languages, in
// allCases order, that appear in the looked-up locale map. That list stays empty until the lookup
// has stored a map.
std::vector<CaptionLanguage> availableSources(const SessionState& state) {
    if (state.engine.value() == RecognitionBackend::whisper)
        return CaptionLanguage::whisperSources(isLargeModel(state.whisperSize.value()));
    std::vector<CaptionLanguage> sources;
    if (const auto& locales = state.systemSourceLocales.value()) {
        for (const CaptionLanguage language : CaptionLanguage::allCases())
            if (locales->contains(language)) sources.push_back(language);
    }
    return sources;
}

bool contains(const std::vector<CaptionLanguage>& languages, CaptionLanguage language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

// While auto-detect is active the source is unknown, so target lookups are made for nullopt.
std::optional<CaptionLanguage> translationSource(const SessionState& state) {
    if (autoDetectActive(state)) return std::nullopt;
    return state.spoken.value();
}

// The languages the translation service can produce from `source`: what it
// reported, or, while that is being looked up, its quick suggestion.
std::set<CaptionLanguage> targetsFrom(const SessionState& state,
                                      const std::optional<std::set<CaptionLanguage>>& reported,
                                      std::optional<CaptionLanguage> source) {
    if (reported) return *reported;
    // With no report and no translation-languages service, the set is empty.
    if (!state.services.translationLanguages) return {};
    return state.services.translationLanguages->suggestedTargets(source);
}

// The state is held by shared_ptr for the whole wait. A result that arrives after the session
// closed, or after the spoken language or auto-detect changed, is dropped so it can't overwrite a
// newer lookup.
Task<void> lookUpTargets(std::shared_ptr<SessionState> state, std::optional<CaptionLanguage> source) {
    auto lookup = state->services.translationLanguages->supportedTargets(source);
    auto targets = co_await std::move(lookup);
    if (state->closed || translationSource(*state) != source) co_return;
    state->nativeTargets.set(std::move(targets));
}

// Same guard as the forward lookup, keyed on the target language instead.
Task<void> lookUpReverseTargets(std::shared_ptr<SessionState> state, CaptionLanguage target) {
    auto lookup = state->services.translationLanguages->supportedTargets(target);
    auto targets = co_await std::move(lookup);
    if (state->closed || state->target.value() != target) co_return;
    state->reverseTargets.set(std::move(targets));
}

void refreshTranslationPairs(const std::shared_ptr<SessionState>& state) {
    // The previous lookup is cancelled first so at most one is in flight. Without a translator, an
    // empty set is stored as a final answer.
    state->targetLookup.cancel();
    if (!state->services.translator) {
        state->nativeTargets.set(std::set<CaptionLanguage>{});
        return;
    }
    // nullopt marks the lookup as pending, so targetsFrom uses the service's suggested targets
    // until the answer is stored.
    state->nativeTargets.set(std::nullopt);
    state->targetLookup = spawn(lookUpTargets(state, translationSource(*state)));
}

// Unlike the forward pairs, having no translator leaves reverse targets at nullopt, so canSwap
// still falls back to suggested targets from the current target.
void refreshReverseChoices(const std::shared_ptr<SessionState>& state) {
    state->reverseLookup.cancel();
    state->reverseTargets.set(std::nullopt);
    if (!state->services.translator) return;
    state->reverseLookup = spawn(lookUpReverseTargets(state, state->target.value()));
}

// Runs only while idle, so a capture in progress keeps its language. If the spoken language is no
// longer offered, it moves to Spanish when available, otherwise to the first source. An empty
// list, as before locales arrive, leaves the choice alone.
void reconcileSource(const std::shared_ptr<SessionState>& state) {
    if (state->phase.value() != CapturePhase::idle) return;
    const std::vector<CaptionLanguage> sources = availableSources(*state);
    if (sources.empty() || contains(sources, state->spoken.value())) return;
    setSpoken(state, contains(sources, CaptionLanguage::spanish) ? CaptionLanguage::spanish : sources.front());
}

// After storing the locales it resets sourceLookup and reconciles the spoken language against the
// new source list.
Task<void> lookUpSpeechSources(std::shared_ptr<SessionState> state) {
    auto lookup = state->services.speech->supportedSourceLocales();
    auto locales = co_await std::move(lookup);
    if (state->closed) co_return;
    state->systemSourceLocales.set(std::move(locales));
    state->sourceLookup = {};
    reconcileSource(state);
}

void refreshSpeechSources(const std::shared_ptr<SessionState>& state) {
    // Only system speech uses the locale map, and a lookup that is still running is not restarted.
    if (state->engine.value() != RecognitionBackend::systemSpeech || !state->sourceLookup.isFinished()) return;
    state->sourceLookup = spawn(lookUpSpeechSources(state));
}

// A transfer's progress as the user reads it: "Downloading 42%".
std::string progressText(std::string_view verb, double fraction) {
    // The fraction is truncated, not rounded, so 0.999 shows as 99%.
    return std::string(verb) + " " + std::to_string(static_cast<int>(fraction * 100)) + "%";
}

// A file means importing that model file; otherwise the current size is downloaded. The progress
// callback holds only a weak pointer, so a callback arriving after the state is gone does nothing.
Task<void> transferModel(std::shared_ptr<SessionState> state, std::optional<std::filesystem::path> file) {
    const WhisperModel model = state->whisperSize.value();
    const std::string_view verb = file ? "Checking" : "Downloading";
    const std::weak_ptr<SessionState> weak = state;
    auto progress = [weak, verb](double fraction) {
        if (const auto owner = weak.lock()) {
            owner->modelState.set(progressText(verb, fraction));
            owner->transferProgress.set(fraction);
        }
    };
    auto transfer = file ? state->services.models->importFile(*file, model, progress)
                         : state->services.models->download(model, progress);
    // The transfer's result comes back as an outcome instead of being thrown, so the reset steps
    // below run after success, failure and cancellation alike.
    auto outcome = co_await attempt(std::move(transfer));
    const bool cancelled = co_await taskIsCancelled();
    if (state->closed) co_return;
    // refreshModelState replaces any progress text. Only a real failure then overwrites it with
    // the error message; a cancel, seen either by this task or by the transfer, leaves the plain
    // model status.
    refreshModelState(*state);
    if (!outcome.succeeded() && !cancelled && !outcome.wasCancelled()) {
        state->modelState.set(outcome.message());
    }
    state->transferProgress.set(std::nullopt);
    state->isDownloadingModel.set(false);
    state->modelTransfer = {};
}

void transfer(const std::shared_ptr<SessionState>& state, std::optional<std::filesystem::path> file) {
    // Refused while a transfer is running or a capture is not idle. Setting the downloading flag
    // before spawning makes a second call in the meantime return here.
    if (isDownloading(*state) || state->phase.value() != CapturePhase::idle) return;
    state->isDownloadingModel.set(true);
    state->modelState.set(file ? "Checking the selected model…" : "Connecting to the model host…");
    state->modelTransfer = spawn(transferModel(state, std::move(file)));
}

void persist(SessionState& state, std::string_view key, std::string value) {
    state.defaults.setString(key, std::move(value));
}

}  // namespace

bool supportsAutoDetect(const SessionState& state) {
    // System speech never auto-detects. Whisper does when the target is English, or when a
    // translator is present.
    if (state.engine.value() == RecognitionBackend::systemSpeech) return false;
    return state.target.value() == CaptionLanguage::english || state.services.translator != nullptr;
}

// The stored flag can stay on while unsupported, so callers must use this to know whether
// auto-detect takes effect.
bool autoDetectActive(const SessionState& state) { return state.autoDetect.value() && supportsAutoDetect(state); }

SessionController::LanguagePair requestedPair(const SessionState& state) {
    return {state.spoken.value(), state.target.value(), autoDetectActive(state)};
}

std::vector<CaptionLanguage> availableTargets(const SessionState& state) {
    // Combines the source with the reported or suggested target set, and passes whether Whisper is
    // the engine.
    const auto source = translationSource(state);
    return CaptionLanguage::targets(source, targetsFrom(state, state.nativeTargets.value(), source),
                                    state.engine.value() == RecognitionBackend::whisper);
}

bool isDownloading(const SessionState& state) { return state.isDownloadingModel.value(); }

void setSpoken(const std::shared_ptr<SessionState>& state, CaptionLanguage language) {
    // Targets depend on the source, so every spoken change restarts the forward lookup.
    state->spoken.set(language);
    persist(*state, Keys::spoken, std::string(language.rawValue()));
    refreshTranslationPairs(state);
}

void setTarget(const std::shared_ptr<SessionState>& state, CaptionLanguage language) {
    // The value is persisted either way, but only a real change restarts the reverse lookup.
    const bool changed = state->target.value() != language;
    state->target.set(language);
    persist(*state, Keys::target, std::string(language.rawValue()));
    if (changed) refreshReverseChoices(state);
}

void setAutoDetect(const std::shared_ptr<SessionState>& state, bool on) {
    // Toggling auto-detect switches translationSource between the spoken language and nullopt, so
    // the forward targets are looked up again.
    const bool changed = state->autoDetect.value() != on;
    state->autoDetect.set(on);
    state->defaults.setBool(Keys::autoDetect, on);
    if (changed) refreshTranslationPairs(state);
}

void refreshModelState(SessionState& state) {
    const WhisperModel model = state.whisperSize.value();
    // Readiness means the model store reports an installed path for the current size. The status
    // text overwrites any transfer progress or error.
    const bool ready = state.services.models->installedPath(model).has_value();
    state.isModelReady.set(ready);
    const std::string title(model.title());
    state.modelState.set(ready ? title + " is installed."
                               : title + " \u00B7 " + text::fileSize(model.byteCount()) + " download");
}

void showSavedOverlay(SessionState& state) {
    // Falls back to the key's default when the preference was never saved.
    state.showOverlay.set(state.defaults.getBool(Keys::showFloatingDuringCapture)
                              .value_or(Keys::defaultShowFloatingDuringCapture));
}

}  // namespace detail

using detail::SessionState;

SessionController::SessionController(MainQueue& queue, PreferencesStore& defaults, SessionServices services)
    : state_(std::make_shared<SessionState>(queue, defaults, std::move(services))) {
    using Keys = PreferenceKeys;
    SessionState& state = *state_;
    // Several restored settings below depend on whether a translator exists.
    const bool translates = state.services.translator != nullptr;

    state.identifyVoices.set(defaults.getBool(Keys::identifyVoices).value_or(Keys::defaultIdentifyVoices));
    state.source.set(detail::storedValue<AudioSource>(defaults, Keys::audioSource, audioSourceFromRawValue)
                         .value_or(AudioSource::system));
    state.applicationID.set(defaults.getString(Keys::applicationID).value_or(""));
    const auto storedSpoken = detail::storedValue<CaptionLanguage>(defaults, Keys::spoken, CaptionLanguage::fromRawValue);
    const CaptionLanguage spoken = storedSpoken.value_or(CaptionLanguage::spanish);
    CaptionLanguage target = detail::storedValue<CaptionLanguage>(defaults, Keys::target, CaptionLanguage::fromRawValue)
                                 .value_or(CaptionLanguage::english);
    // Without a translator only English or the spoken language itself is kept as a target. A saved
    // Spanish source with a French target restores as English.
    if (!translates && target != spoken) target = CaptionLanguage::english;
    state.spoken.set(spoken);
    state.target.set(target);
    // Auto-detect defaults on only when no spoken language was ever saved. This checks the raw
    // value, so a saved string that fails to parse still counts as saved.
    state.autoDetect.set(defaults.getBool(Keys::autoDetect).value_or(!defaults.value(Keys::spoken).has_value()));
    const auto storedEngine =
        detail::storedValue<RecognitionBackend>(defaults, Keys::engine, recognitionBackendFromRawValue);
    // System speech is restored only when a translator exists, matching availableEngines. A
    // missing or other stored engine becomes Whisper.
    state.engine.set(translates && storedEngine == RecognitionBackend::systemSpeech ? RecognitionBackend::systemSpeech
                                                                                    : RecognitionBackend::whisper);
    const auto model = detail::storedModel(defaults);
    state.whisperSize.set(model.value_or(WhisperModel::base));
    // restore receives the stored model, which may be nullopt, not the defaulted Base size.
    state.performanceMode.set(CaptionPerformanceMode::restore(defaults, model));

    if (translates) {
        // The subscriptions hold weak pointers so they don't keep the state alive. Results with
        // empty text are ignored.
        const std::weak_ptr<SessionState> weak = state_;
        const TextTranslationService& translator = *state.services.translator;
        state.subscriptions.push_back(translator.results().subscribe([weak](const CaptionTranslationResult& result) {
            const auto owner = weak.lock();
            if (!owner || result.text.empty()) return;
            owner->ledger.apply(result.text, result.original, result.utteranceID, false);
            owner->ledgerChanged();
        }));
        state.subscriptions.push_back(translator.failures().subscribe([weak](const CaptionTranslationFailure& failure) {
            const auto owner = weak.lock();
            if (!owner) return;
            owner->ledger.recordTranslationFailure(failure.message, failure.original, failure.utteranceID);
            owner->ledgerChanged();
        }));
        state.subscriptions.push_back(translator.messages().subscribe([weak](const std::optional<std::string>& message) {
            if (const auto owner = weak.lock()) owner->translationNotice.set(message);
        }));
    }

    // Order matters: model readiness and speech locales come first, then reconcileSource, which
    // can call setSpoken and start a forward lookup. The explicit refresh after it cancels that
    // lookup and starts another one.
    detail::refreshModelState(state);
    detail::refreshSpeechSources(state_);
    detail::reconcileSource(state_);
    detail::refreshTranslationPairs(state_);
    detail::refreshReverseChoices(state_);
}

// Lookups and transfers that still hold the shared state check its closed flag when they resume,
// and discard their work.
SessionController::~SessionController() { detail::closeSession(*state_); }

// --- Published state ----------------------------------------------------------

const Published<AudioSource>& SessionController::source() const { return state_->source; }
const Published<std::string>& SessionController::applicationID() const { return state_->applicationID; }
const Published<CaptionLanguage>& SessionController::spoken() const { return state_->spoken; }
const Published<CaptionLanguage>& SessionController::target() const { return state_->target; }
const Published<bool>& SessionController::autoDetect() const { return state_->autoDetect; }
const Published<RecognitionBackend>& SessionController::engine() const { return state_->engine; }
const Published<WhisperModel>& SessionController::whisperSize() const { return state_->whisperSize; }
const Published<CaptionPerformanceMode>& SessionController::performanceMode() const { return state_->performanceMode; }
const Published<bool>& SessionController::identifyVoices() const { return state_->identifyVoices; }
const Published<bool>& SessionController::showOverlay() const { return state_->showOverlay; }
const Published<CapturePhase>& SessionController::phase() const { return state_->phase; }
const Published<std::optional<ModelStore::SampleSelection>>& SessionController::sampleSelection() const {
    return state_->sampleSelection;
}
const Published<std::optional<std::string>>& SessionController::notice() const { return state_->notice; }
const Published<std::optional<std::string>>& SessionController::translationNotice() const {
    return state_->translationNotice;
}
const Published<bool>& SessionController::isModelReady() const { return state_->isModelReady; }
const Published<bool>& SessionController::isDownloadingModel() const { return state_->isDownloadingModel; }
const Published<std::optional<std::string>>& SessionController::modelState() const { return state_->modelState; }
const Published<std::optional<double>>& SessionController::transferProgress() const { return state_->transferProgress; }
const Published<std::optional<std::set<CaptionLanguage>>>& SessionController::nativeTargets() const {
    return state_->nativeTargets;
}
const Published<std::optional<std::set<CaptionLanguage>>>& SessionController::reverseTargets() const {
    return state_->reverseTargets;
}
const Published<std::optional<std::map<CaptionLanguage, LocaleLanguage>>>& SessionController::systemSourceLocales() const {
    return state_->systemSourceLocales;
}
const Published<bool>& SessionController::isSwitchingLanguages() const { return state_->isSwitchingLanguages; }
const Published<bool>& SessionController::canDiscard() const { return state_->canDiscard; }
const Published<std::optional<int>>& SessionController::pendingPhrases() const { return state_->pendingPhrases; }

const CaptionLedger& SessionController::ledger() const { return state_->ledger; }
const EventStream<CaptionLedger>& SessionController::ledgerChanges() const { return state_->ledgerChanges; }

void SessionController::editLedger(const std::function<void(CaptionLedger&)>& change) {
    assertOnMainQueue(state_->queue);
    // Every edit is followed by ledgerChanged so that observers see it.
    change(state_->ledger);
    state_->ledgerChanged();
}

SavedVoices& SessionController::savedVoices() { return *state_->services.savedVoices; }

// --- Settings --------------------------------------------------------------

void SessionController::setSource(AudioSource source) {
    assertOnMainQueue(state_->queue);
    state_->source.set(source);
    detail::persist(*state_, PreferenceKeys::audioSource, std::string(rawValue(source)));
}

void SessionController::setApplicationID(std::string identifier) {
    assertOnMainQueue(state_->queue);
    // Publishes before identifier is moved into persist, which consumes it.
    state_->applicationID.set(identifier);
    detail::persist(*state_, PreferenceKeys::applicationID, std::move(identifier));
}

void SessionController::setEngine(RecognitionBackend engine) {
    assertOnMainQueue(state_->queue);
    state_->engine.set(engine);
    detail::persist(*state_, PreferenceKeys::engine, std::string(rawValue(engine)));
    // The engine decides both the source list and the target flag, so sources are refreshed and
    // reconciled before the target pairs.
    detail::refreshSpeechSources(state_);
    detail::reconcileSource(state_);
    detail::refreshTranslationPairs(state_);
}

void SessionController::setWhisperSize(WhisperModel model) {
    assertOnMainQueue(state_->queue);
    state_->whisperSize.set(model);
    // Saved as the filename, which storedModel accepts on restore.
    detail::persist(*state_, PreferenceKeys::whisperSize, model.filename());
    detail::refreshModelState(*state_);
    // A different size can change Whisper's source list.
    detail::reconcileSource(state_);
}

void SessionController::setPerformanceMode(CaptionPerformanceMode mode) {
    assertOnMainQueue(state_->queue);
    state_->performanceMode.set(mode);
    detail::persist(*state_, PreferenceKeys::captionPerformanceMode, std::string(mode.rawValue()));
}

void SessionController::setIdentifyVoices(bool on) {
    assertOnMainQueue(state_->queue);
    state_->identifyVoices.set(on);
    state_->defaults.setBool(PreferenceKeys::identifyVoices, on);
}

// --- Derived state -----------------------------------------------------------

std::vector<WhisperModel> SessionController::whisperSizes() {
    return {WhisperModel::allCases.begin(), WhisperModel::allCases.end()};
}

bool SessionController::supportsAutoDetect() const { return detail::supportsAutoDetect(*state_); }
bool SessionController::autoDetectActive() const { return detail::autoDetectActive(*state_); }
SessionController::LanguagePair SessionController::requestedPair() const { return detail::requestedPair(*state_); }

std::vector<RecognitionBackend> SessionController::availableEngines() const {
    // Matches the constructor, which drops system speech when no translator exists.
    if (!state_->services.translator) return {RecognitionBackend::whisper};
    return {RecognitionBackend::whisper, RecognitionBackend::systemSpeech};
}

std::vector<CaptionLanguage> SessionController::availableSources() const { return detail::availableSources(*state_); }
std::vector<CaptionLanguage> SessionController::availableTargets() const { return detail::availableTargets(*state_); }

std::optional<CaptionLanguage> SessionController::swapSource() const {
    const SessionState& state = *state_;
    // Without auto-detect, the swap source is the spoken language. With it, finished lines are
    // scanned newest first for a detected language other than the target. Lines with empty
    // originals or labelled with the target's title are skipped: with target English, rows ending
    // French then English yield French.
    if (!autoDetectActive()) return state.spoken.value();
    const CaptionLanguage target = state.target.value();
    const std::string targetTitle = target.title();
    const CaptionRows rows = state.ledger.rows();
    for (std::size_t i = rows.size(); i-- > 0;) {
        const CaptionLine& line = rows[i];
        if (!line.isFinal || line.original.empty() || line.spokenLabel == targetTitle) continue;
        const auto language = CaptionLanguage::languageForSpokenLabel(line.spokenLabel);
        if (language && *language != target) return language;
    }
    return std::nullopt;
}

bool SessionController::canSwap(CaptionLanguage from) const {
    const SessionState& state = *state_;
    const CaptionLanguage target = state.target.value();
    // The old target becomes the new source, so it must be a valid source. With Whisper, English
    // is accepted without consulting the reverse targets; otherwise the reported or suggested
    // targets from the current target must include from.
    if (from == target || !detail::contains(availableSources(), target)) return false;
    if (state.engine.value() == RecognitionBackend::whisper && from == CaptionLanguage::english) return true;
    return detail::targetsFrom(state, state.reverseTargets.value(), target).contains(from);
}

bool SessionController::canSwapLanguages() const {
    const auto from = swapSource();
    return from && canSwap(*from);
}

bool SessionController::canChangeLanguages() const {
    // Blocked during a model transfer, and while stopping unless the stop is part of a language
    // switch.
    if (detail::isDownloading(*state_)) return false;
    return state_->phase.value() != CapturePhase::stopping || state_->isSwitchingLanguages.value();
}

bool SessionController::showingSample() const { return state_->sampleSelection.value().has_value(); }

std::optional<CaptionLanguage> SessionController::activeSampleTarget() const {
    // Set only while a sample run is under way and a running pair has been recorded.
    if (state_->phase.value() == CapturePhase::idle || !showingSample() || !state_->runningPair) return std::nullopt;
    return state_->runningPair->target;
}

std::optional<SessionController::LanguagePair> SessionController::runningPair() const { return state_->runningPair; }

std::string SessionController::stopStatus() const {
    // Three pending phrases give "Finishing 3 phrases…"; nullopt or 0 gives "Stopping…".
    const auto pending = state_->pendingPhrases.value();
    if (pending == 1) return "Finishing 1 phrase…";
    if (pending && *pending > 1) return "Finishing " + std::to_string(*pending) + " phrases…";
    return "Stopping…";
}

std::string SessionController::emptyCaptionStatus() const {
    switch (state_->phase.value()) {
    case CapturePhase::idle: return "Ready to caption";
    case CapturePhase::starting: return showingSample() ? "Starting sample…" : "Starting captions…";
    case CapturePhase::running: return showingSample() ? "Captioning sample…" : "Listening…";
    case CapturePhase::stopping: return stopStatus();
    }
    return {};
}

std::string SessionController::actionTitle() const {
    switch (state_->phase.value()) {
    case CapturePhase::idle: return "Start subtitles";
    case CapturePhase::starting: return "Cancel startup";
    case CapturePhase::running: return showingSample() ? "Stop sample" : "Stop subtitles";
    case CapturePhase::stopping: return state_->canDiscard.value() ? "Discard pending captions" : "Stopping…";
    }
    return {};
}

// --- Operations ------------------------------------------------------------

void SessionController::chooseSpoken(std::optional<CaptionLanguage> language) {
    assertOnMainQueue(state_->queue);
    // nullopt selects auto-detect and is refused when that is unsupported. A concrete language
    // must be offered; it turns auto-detect off and is set only if it differs. applyLanguageChoice
    // then acts on the result.
    if (!canChangeLanguages()) return;
    if (!language) {
        if (!supportsAutoDetect()) return;
        detail::setAutoDetect(state_, true);
    } else {
        if (!detail::contains(availableSources(), *language)) return;
        detail::setAutoDetect(state_, false);
        if (*language != state_->spoken.value()) detail::setSpoken(state_, *language);
    }
    detail::applyLanguageChoice(state_);
}

void SessionController::chooseTarget(CaptionLanguage language) {
    assertOnMainQueue(state_->queue);
    if (!canChangeLanguages()) return;
    // Re-choosing the current target does nothing.
    if (!detail::contains(availableTargets(), language) || language == state_->target.value()) return;
    detail::setTarget(state_, language);
    detail::applyLanguageChoice(state_);
}

void SessionController::swapLanguages() {
    if (const auto from = swapSource()) swapLanguages(*from);
}

void SessionController::swapLanguages(CaptionLanguage from) {
    assertOnMainQueue(state_->queue);
    if (!canChangeLanguages() || !canSwap(from)) return;
    const CaptionLanguage oldTarget = state_->target.value();
    // Auto-detect goes off first so the new spoken language becomes the translation source. For
    // example, French detected with target English becomes spoken English and target French.
    detail::setAutoDetect(state_, false);
    detail::setSpoken(state_, oldTarget);
    detail::setTarget(state_, from);
    detail::applyLanguageChoice(state_);
}

void SessionController::downloadModel() {
    assertOnMainQueue(state_->queue);
    detail::transfer(state_, std::nullopt);
}

void SessionController::importModel(std::filesystem::path file) {
    assertOnMainQueue(state_->queue);
    detail::transfer(state_, std::move(file));
}

void SessionController::cancelModelDownload() {
    assertOnMainQueue(state_->queue);
    // transferModel still resets its flags after a cancel and shows no error for it.
    state_->modelTransfer.cancel();
}

void SessionController::stop(bool gracefully) {
    assertOnMainQueue(state_->queue);
    detail::stopRun(state_, gracefully, std::nullopt);
}

void SessionController::setFloatingCaptions(bool shown) {
    assertOnMainQueue(state_->queue);
    state_->defaults.setBool(PreferenceKeys::showFloatingDuringCapture, shown);
    state_->showOverlay.set(shown);
}

void SessionController::showSavedOverlay() {
    assertOnMainQueue(state_->queue);
    detail::showSavedOverlay(*state_);
}

void SessionController::clearTranscript() {
    assertOnMainQueue(state_->queue);
    SessionState& state = *state_;
    // The transcript can be cleared only while idle.
    if (state.phase.value() != CapturePhase::idle) return;
    if (state.services.translator) state.services.translator->stop();
    // The fresh ledger reads time from the queue's clock and reuses the service's ID generator.
    // Saved voices start a new session under a random ID, and clip IDs, the sample selection and
    // the notices go with the old transcript.
    state.ledger = CaptionLedger([&queue = state.queue] { return queue.nowSeconds(); }, state.services.newID);
    state.services.savedVoices->beginSession(Uuid::random());
    state.clipLineIDs.clear();
    state.sampleSelection.set(std::nullopt);
    state.notice.set(std::nullopt);
    state.translationNotice.set(std::nullopt);
    state.ledgerChanged();
}

void SessionController::toggleCapture() {
    assertOnMainQueue(state_->queue);
    detail::toggleCapture(state_);
}

void SessionController::trySample() {
    assertOnMainQueue(state_->queue);
    detail::startRun(state_, true, std::nullopt);
}

void SessionController::discardPending() {
    assertOnMainQueue(state_->queue);
    detail::discardPending(state_);
}

}  // namespace ondine
