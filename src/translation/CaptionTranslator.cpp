#include "translation/CaptionTranslator.h"

#include <algorithm>
#include <utility>

#include "vocabulary/CaptionText.h"
#include "platform/Text.h"
#include "translation/LanguagePackError.h"
#include "translation/TranslationError.h"

using namespace std::chrono_literals;

namespace ondine {

namespace detail {

struct TranslatorState {
    explicit TranslatorState(MainQueue& mainQueue) : queue(mainQueue) {}
    MainQueue& queue;

    Published<std::string> translatedText{""};
    Published<std::optional<CaptionTranslationResult>> output;
    Published<std::optional<CaptionTranslationFailure>> failure;
    Published<std::optional<std::string>> statusMessage;
    Published<Uuid> runID{Uuid::random()};
    Published<std::optional<CaptionTranslator::Configuration>> configuration;

    bool accepting = false;
    bool passthrough = false;
    std::optional<Uuid> currentID;
    std::deque<CaptionTranslator::Caption> captions;
    // The session worker serving the queue, and the stream that wakes it
    // when a caption arrives.
    std::optional<Uuid> sessionID;
    std::shared_ptr<Signal> wake;
    bool prepareFailed = false;
    bool prepared = false;
    std::optional<std::string> preparationIssue;
    // The note that captions go through a pivot language, and the run it was
    // shown in: a run shows it once, until a caption's error takes its place.
    std::optional<std::string> pivotNotice;
    std::optional<Uuid> pivotNoticeRun;
    // Set and dropped at every change that may end a drain (the queue, the
    // run, the session's readiness); created by the first drain that waits.
    std::shared_ptr<Event> changed;
};

}  // namespace detail

namespace {

using detail::TranslatorState;
using Caption = CaptionTranslator::Caption;

constexpr std::string_view kPreparing = "Preparing on-device translation\u2026";
constexpr std::string_view kUnavailablePrefix = "Translation unavailable. ";
constexpr std::string_view kCouldNotKeepUp = "Translation could not keep up with the conversation.";
constexpr std::string_view kEndedEarly = "Translation ended before this caption was ready.";
constexpr std::string_view kEmptyTranslation = "On-device translation returned an empty translation.";
constexpr std::string_view kDrainStalled = "The last translation is still waiting for on-device translation.";

constexpr Duration kLanguagePackDeadline = 45s;
// The package manager tells nobody when it installs a pair, so its status is
// looked at again this often while translation waits for it; the same pause
// comes before the caption is tried again.
constexpr Duration kPackageRecheck = 1s;
constexpr Duration kSwitchDeadline = 1s;
constexpr Duration kDrainStall = 60s;

// Both missing counts as equal, one missing as different.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

void publish(TranslatorState& state, const Uuid& id, const std::string& original, const std::string& translated) {
    if (state.currentID == id) state.translatedText.set(translated);
    state.output.set(CaptionTranslationResult{id, original, translated});
}

void publishFailure(TranslatorState& state, const Uuid& id, const std::string& original, const std::string& message) {
    state.failure.set(CaptionTranslationFailure{id, original, message});
}

// Clears the status line after a translation, but leaves the pivot note
// standing: it is not an error that a translation has put right.
void clearStatus(TranslatorState& state) {
    const auto& shown = state.statusMessage.value();
    if (shown && state.pivotNotice && *shown == *state.pivotNotice) return;
    state.statusMessage.set(std::nullopt);
}

// The status once the session is ready: none, or for a pair translated
// through a pivot language the note saying so, the first time in the run.
void showReady(TranslatorState& state, const TranslationSession& session, const LocaleLanguage& source,
               const LocaleLanguage& target) {
    const auto pivot = session.pivot();
    if (pivot && state.pivotNoticeRun != state.runID.value()) {
        state.pivotNoticeRun = state.runID.value();
        state.pivotNotice = CaptionTranslator::pivotNotice(source, target, *pivot);
        state.statusMessage.set(state.pivotNotice);
        return;
    }
    state.statusMessage.set(std::nullopt);
}

// Wakes every drain to look at the queue again.
void noteChange(TranslatorState& state) {
    if (const auto changed = std::exchange(state.changed, nullptr)) changed->set();
}

// Ends the current session worker: its stream finishes, and it finds itself
// superseded when it resumes.
void releaseWorker(TranslatorState& state) {
    state.sessionID.reset();
    if (const auto wake = std::exchange(state.wake, nullptr)) wake->finish();
}

// Whether the session worker `me` was replaced, or its run stopped, while it
// waited.
bool superseded(const TranslatorState& state, const Uuid& me) { return state.sessionID != me; }

// Whether a drain of the run `run` has nothing left to wait for.
bool drainIsOver(const TranslatorState& state, const Uuid& run) {
    return state.runID.value() != run || !state.accepting || state.prepareFailed || state.captions.empty();
}

// The session worker's hold on the state's worker slots: every way out of
// the worker ends its stream, and gives the slots up if they are still its own.
class WorkerSlot {
public:
    WorkerSlot(std::shared_ptr<TranslatorState> state, Uuid me, std::shared_ptr<Signal> wake)
        : state_(std::move(state)), me_(me), wake_(std::move(wake)) {}
    ~WorkerSlot() {
        wake_->finish();
        if (!superseded(*state_, me_)) releaseWorker(*state_);
    }
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

private:
    std::shared_ptr<TranslatorState> state_;
    Uuid me_;
    std::shared_ptr<Signal> wake_;
};

// Translates `text` for the worker `me`; when that fails because the pair's
// package is missing, waits up to 45 s for it to be installed, then tries once
// more. Throws TaskCancelled once the worker is superseded.
Task<std::string> translateWhenReady(std::shared_ptr<TranslatorState> state, Uuid me,
                                     std::shared_ptr<TranslationSession> session, std::string text,
                                     LocaleLanguage source, LocaleLanguage target) {
    auto first = co_await attempt(session->translate(text));
    if (first.wasCancelled() || superseded(*state, me)) throw TaskCancelled();
    if (first.succeeded()) co_return std::move(first.value());

    const std::string sourceName = CaptionTranslator::englishName(source);
    const std::string targetName = CaptionTranslator::englishName(target);
    const std::string hint = "Install the " + sourceName + "\u2013" + targetName + " " +
                             CaptionTranslator::packagesPhrase(session->packageNames()) +
                             ", then start captions again.";

    TranslationAvailability availability = co_await session->status();
    if (superseded(*state, me)) throw TaskCancelled();

    if (availability == TranslationAvailability::supported) {
        state->prepared = false;
        noteChange(*state);
        state->statusMessage.set("Waiting for " + sourceName + " and " + targetName + ". " + hint);
        const Duration deadline = state->queue.now() + kLanguagePackDeadline;
        while (availability == TranslationAvailability::supported && state->queue.now() < deadline) {
            co_await sleepFor(state->queue, kPackageRecheck);
            if (superseded(*state, me)) throw TaskCancelled();
            availability = co_await session->status();
            if (superseded(*state, me)) throw TaskCancelled();
        }
        if (availability == TranslationAvailability::supported) throw LanguagePackError(hint);
    }

    if (availability == TranslationAvailability::installed) {
        state->prepared = true;
        showReady(*state, *session, source, target);
        co_await sleepFor(state->queue, kPackageRecheck);
        if (superseded(*state, me)) throw TaskCancelled();
        auto second = co_await attempt(session->translate(text));
        if (second.wasCancelled() || superseded(*state, me)) throw TaskCancelled();
        if (second.succeeded()) co_return std::move(second.value());
        std::string reason = CaptionTranslator::message(second.error());
        if (reason.empty()) reason = CaptionTranslator::message(first.error());
        throw LanguagePackError(sourceName + " \u2192 " + targetName + ": " + reason);
    }

    throw LanguagePackError("On-device translation cannot translate from " + sourceName + " to " + targetName +
                            " on this computer.");
}

// Takes in the outcome of translating `sent`, the queue's head when it was
// handed to the session. The queue may have changed meanwhile.
void takeTranslation(TranslatorState& state, const Caption& sent, Outcome<std::string>& translated) {
    const Caption& head = state.captions.front();
    if (head.id != sent.id) return;  // the caption was withdrawn or pushed out
    if (head.text == sent.text) {
        state.captions.pop_front();
        noteChange(state);
        if (!translated.succeeded()) {
            const std::string text = CaptionTranslator::message(translated.error());
            state.statusMessage.set(text);
            if (sent.isFinal) publishFailure(state, sent.id, sent.text, text);
            return;
        }
        const std::string result = text::trimmed(translated.value());
        if (result.empty()) {
            if (sent.isFinal) publishFailure(state, sent.id, sent.text, std::string(kEmptyTranslation));
            return;
        }
        clearStatus(state);
        publish(state, sent.id, sent.text, result);
        return;
    }
    // The draft grew or became final while it was being translated. A
    // translation of a draft the newer draft merely extends is still worth
    // showing; the head stays and is translated next.
    if (head.isFinal || !translated.succeeded()) return;
    const std::string result = text::trimmed(translated.value());
    if (!result.empty() && CaptionText::isSourcePrefix(sent.text, head.text)) {
        clearStatus(state);
        publish(state, sent.id, sent.text, result);
    }
}

// The session worker: prepares the session, then translates the queue's head
// whenever there is one, until the run ends or a newer worker takes over.
Task<void> serveQueue(std::shared_ptr<TranslatorState> state, std::shared_ptr<TranslationSession> session, Uuid run) {
    const auto config = state->configuration.value();
    if (!config || config->source.identifier.empty() || config->target.identifier.empty()) co_return;
    if (state->runID.value() != run || !state->accepting || state->passthrough) co_return;

    const Uuid me = Uuid::random();
    releaseWorker(*state);
    state->sessionID = me;
    auto wake = std::make_shared<Signal>(state->queue);
    state->wake = wake;
    wake->send();  // the first pass runs at once
    const WorkerSlot slot(state, me, wake);

    state->statusMessage.set(std::string(kPreparing));
    state->prepareFailed = false;
    state->prepared = false;
    state->preparationIssue.reset();

    auto prepared = co_await attempt(session->prepare());
    if (prepared.wasCancelled() || superseded(*state, me)) co_return;
    if (!prepared.succeeded()) {
        state->prepareFailed = true;
        noteChange(*state);
        const std::string issue = std::string(kUnavailablePrefix) + CaptionTranslator::message(prepared.error());
        state->preparationIssue = issue;
        state->statusMessage.set(issue);
        const auto pending = std::exchange(state->captions, {});
        for (const auto& caption : pending) {
            if (caption.isFinal) publishFailure(*state, caption.id, caption.text, issue);
        }
        co_return;
    }
    state->prepared = true;
    showReady(*state, *session, config->source, config->target);

    while (co_await wake->wait()) {
        while (!superseded(*state, me) && !state->captions.empty()) {
            // The head stays queued while it is translated; submit, supersede
            // and stop may change the queue meanwhile.
            const Caption sent = state->captions.front();
            auto translated = co_await attempt(
                translateWhenReady(state, me, session, sent.text, config->source, config->target));
            if (translated.wasCancelled() || superseded(*state, me)) co_return;
            if (state->captions.empty()) break;
            takeTranslation(*state, sent, translated);
        }
    }
}

// Returns once the queue of the current run is empty, the run ends or its
// session failed to prepare; when the head has not moved for 60 s; and, while
// languages are switched, after 1 s or at once for a session not yet ready.
Task<void> drainQueue(std::shared_ptr<TranslatorState> state, bool switchingLanguages) {
    MainQueue& queue = state->queue;
    const Uuid run = state->runID.value();
    const std::optional<Duration> deadline =
        switchingLanguages ? std::optional<Duration>(queue.now() + kSwitchDeadline) : std::nullopt;
    std::optional<Uuid> lastHead;
    Duration lastChange = queue.now();

    for (;;) {
        if (drainIsOver(*state, run)) co_return;
        if (deadline && (!state->prepared || queue.now() >= *deadline)) co_return;
        const Uuid head = state->captions.front().id;
        if (head != lastHead) {
            lastHead = head;
            lastChange = queue.now();
        } else if (queue.now() - lastChange >= kDrainStall) {
            state->statusMessage.set(std::string(kDrainStalled));
            co_return;
        }
        const Duration wakeAt = deadline ? std::min(*deadline, lastChange + kDrainStall) : lastChange + kDrainStall;
        if (!state->changed) state->changed = std::make_shared<Event>(queue);
        const auto changed = state->changed;
        try {
            co_await changed->waitUntil(wakeAt);
        } catch (const TaskCancelled&) {
            co_return;
        }
    }
}

}  // namespace

CaptionTranslator::CaptionTranslator(MainQueue& queue) : state_(std::make_shared<TranslatorState>(queue)) {}

CaptionTranslator::~CaptionTranslator() {
    // A worker or a drain suspended in a wait finds its work ended when it
    // resumes, and publishes nothing more.
    state_->accepting = false;
    releaseWorker(*state_);
    noteChange(*state_);
}

const Published<std::string>& CaptionTranslator::translatedText() const { return state_->translatedText; }
const Published<std::optional<CaptionTranslationResult>>& CaptionTranslator::output() const { return state_->output; }
const Published<std::optional<CaptionTranslationFailure>>& CaptionTranslator::failure() const {
    return state_->failure;
}
const Published<std::optional<std::string>>& CaptionTranslator::statusMessage() const {
    return state_->statusMessage;
}
const Published<Uuid>& CaptionTranslator::runID() const { return state_->runID; }
const Published<std::optional<CaptionTranslator::Configuration>>& CaptionTranslator::configuration() const {
    return state_->configuration;
}
const std::deque<Caption>& CaptionTranslator::queue() const { return state_->captions; }
bool CaptionTranslator::isAccepting() const { return state_->accepting; }
bool CaptionTranslator::isPassthrough() const { return state_->passthrough; }
bool CaptionTranslator::isPrepared() const { return state_->prepared; }
bool CaptionTranslator::hasPreparationFailed() const { return state_->prepareFailed; }

bool CaptionTranslator::isPassthrough(std::string_view source, std::string_view target) {
    const auto from = LocaleLanguage::fromIdentifier(source);
    const auto to = LocaleLanguage::fromIdentifier(target);
    if (!sameOptional(from.languageCode, to.languageCode)) return false;
    const auto fromScript = LocaleLanguage::fromIdentifier(locale::maximalIdentifier(source)).script;
    const auto toScript = LocaleLanguage::fromIdentifier(locale::maximalIdentifier(target)).script;
    return sameOptional(fromScript, toScript);
}

std::string CaptionTranslator::englishName(const LocaleLanguage& language) {
    const std::string code = language.languageCode.value_or(language.identifier);
    return locale::englishDisplayName(code).value_or(code);
}

std::string CaptionTranslator::packagesPhrase(const std::vector<std::string>& packages) {
    std::string names;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (i > 0) names += i + 1 == packages.size() ? " and " : ", ";
        names += packages[i];
    }
    return std::string(packages.size() == 1 ? "translation package (" : "translation packages (") + names + ")";
}

std::string CaptionTranslator::pivotNotice(const LocaleLanguage& source, const LocaleLanguage& target,
                                           const LocaleLanguage& pivot) {
    return "Translating " + englishName(source) + " to " + englishName(target) + " through " + englishName(pivot) +
           ".";
}

std::string CaptionTranslator::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TranslationError& translationError) {
        const std::string description = translationError.description();
        const auto& specific = translationError.failureReason() ? translationError.failureReason()
                                                                : translationError.recoverySuggestion();
        if (specific && *specific != description) return *specific;
        return description;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "On-device translation failed.";
    }
}

void CaptionTranslator::start(std::string_view source, std::string_view target) {
    assertOnMainQueue(state_->queue);
    stop();
    TranslatorState& state = *state_;
    state.translatedText.set("");
    state.output.set(std::nullopt);
    state.failure.set(std::nullopt);
    state.accepting = true;
    state.passthrough = isPassthrough(source, target);
    if (state.passthrough) return;
    state.configuration.set(
        Configuration{LocaleLanguage::fromIdentifier(source), LocaleLanguage::fromIdentifier(target)});
}

void CaptionTranslator::stop() {
    assertOnMainQueue(state_->queue);
    TranslatorState& state = *state_;
    const auto pending = state.captions;
    for (const auto& caption : pending) {
        if (caption.isFinal) publishFailure(state, caption.id, caption.text, std::string(kEndedEarly));
    }
    state.accepting = false;
    state.prepareFailed = false;
    state.prepared = false;
    state.preparationIssue.reset();
    state.pivotNotice.reset();
    releaseWorker(state);
    state.captions.clear();
    state.currentID.reset();
    state.configuration.set(std::nullopt);
    state.runID.set(Uuid::random());
    state.statusMessage.set(std::nullopt);
    noteChange(state);
}

void CaptionTranslator::submit(std::string_view text, const Uuid& utteranceID, bool isFinal) {
    assertOnMainQueue(state_->queue);
    TranslatorState& state = *state_;
    const std::string trimmed = text::trimmed(text);
    if (!state.accepting || trimmed.empty()) return;

    auto& captions = state.captions;
    if (state.currentID != utteranceID) {
        if (std::erase_if(captions, [](const Caption& caption) { return !caption.isFinal; }) > 0) noteChange(state);
        state.currentID = utteranceID;
        state.translatedText.set("");
    }
    if (state.passthrough) {
        publish(state, utteranceID, trimmed, trimmed);
        return;
    }
    if (state.preparationIssue) {
        if (isFinal) publishFailure(state, utteranceID, trimmed, *state.preparationIssue);
        return;
    }

    auto queued = std::find_if(captions.begin(), captions.end(),
                               [&](const Caption& caption) { return caption.id == utteranceID; });
    if (queued != captions.end() && queued->isFinal && !isFinal) return;

    // The last translation already covers this very text: confirm it rather
    // than translate it again.
    if (const auto& last = state.output.value();
        last && last->utteranceID == utteranceID && last->original == trimmed) {
        if (std::erase_if(captions, [&](const Caption& caption) { return caption.id == utteranceID; }) > 0) {
            noteChange(state);
        }
        if (isFinal) publish(state, utteranceID, trimmed, last->text);
        return;
    }

    Caption caption{utteranceID, trimmed, isFinal};
    if (queued != captions.end()) {
        *queued = std::move(caption);
    } else {
        if (captions.size() >= kQueueLimit) {
            const Caption oldest = captions.front();
            captions.pop_front();
            if (oldest.isFinal) publishFailure(state, oldest.id, oldest.text, std::string(kCouldNotKeepUp));
        }
        captions.push_back(std::move(caption));
    }
    noteChange(state);
    if (state.wake) state.wake->send();
}

void CaptionTranslator::supersede(const Uuid& utteranceID, bool includingFinal) {
    assertOnMainQueue(state_->queue);
    const auto withdrawn = std::erase_if(state_->captions, [&](const Caption& caption) {
        return caption.id == utteranceID && (!caption.isFinal || includingFinal);
    });
    if (withdrawn > 0) noteChange(*state_);
}

Task<void> CaptionTranslator::bind(std::shared_ptr<TranslationSession> session, Uuid run) {
    assertOnMainQueue(state_->queue);
    return serveQueue(state_, std::move(session), run);
}

Task<void> CaptionTranslator::finish(bool switchingLanguages) {
    assertOnMainQueue(state_->queue);
    return drainQueue(state_, switchingLanguages);
}

}  // namespace ondine
