#include "ui/FloatingSubtitles.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/PreferenceKeys.h"
#include "platform/Task.h"
#include "platform/Text.h"
#include "vocabulary/CaptionLanguage.h"

namespace ondine {

struct FloatingSubtitles::State {
    State(MainQueue& mainQueue, Conversation read, std::optional<Uuid> idleID)
        : queue(mainQueue), conversation(std::move(read)), initialIdleID(idleID) {}

    MainQueue& queue;
    Conversation conversation;
    const std::optional<Uuid> initialIdleID;
    std::optional<CaptionLine> expired;
    std::optional<Uuid> expiredContextID;

    CapturePhase phase = CapturePhase::idle;
    std::string stopStatus;
    bool showCat = PreferenceKeys::defaultShowReadingCat;
    double textScale = PreferenceKeys::defaultFloatingTextScale;
    double backgroundOpacity = PreferenceKeys::defaultFloatingBackgroundOpacity;

    FloatingSubtitles::Content content;
    // The identity of the running idle expiry.
    std::optional<FloatingCueRevision> revision;
    TaskHandle expiry;
    std::function<void()> changed;
};

namespace {

using State = FloatingSubtitles::State;

const std::string& englishTitle() {
    static const std::string title = CaptionLanguage(CaptionLanguage::english).title();
    return title;
}

std::optional<CaptionLine> currentLine(const CaptionRows& rows) {
    if (!rows.current) return std::nullopt;
    return *rows.current;
}

// Whether the followed line may be shown: never the line the panel was opened
// over between runs, and not a line idle expiry hid unless it changed since
// while its translation was still coming in.
bool passesShowTest(const State& state, const CaptionLine& line, const std::optional<CaptionLine>& current) {
    if (state.initialIdleID && ((current && current->id == *state.initialIdleID) || line.id == *state.initialIdleID))
        return false;
    if (!state.expired || state.expired->id != line.id) return true;
    if (*state.expired == line) return false;
    return !state.expired->translationFinal;
}

Task<void> schedule(std::shared_ptr<State> state, std::optional<CaptionLine> line);

// Recomputes what the panel shows and restarts the hold when the revision
// changed; then tells the view.
void recompute(const std::shared_ptr<State>& state) {
    const CaptionRows rows = state->conversation ? state->conversation() : CaptionRows{};
    const std::optional<CaptionLine> current = currentLine(rows);
    const FloatingCaptionFlow::VisibleTail tail = FloatingCaptionFlow::visibleTail(rows.history, current);

    FloatingSubtitles::Content content;
    content.line = tail.line;
    content.show = tail.line && passesShowTest(*state, *tail.line, current);
    // After an expiry the flow starts past the hidden line, so a new line does
    // not bring the stale text back with it.
    const std::optional<Uuid> after = state->expired && (!tail.line || state->expired->id != tail.line->id)
                                          ? std::optional<Uuid>(state->expired->id)
                                          : state->expiredContextID;
    content.flow = FloatingCaptionFlow(tail.history, content.show ? tail.line : std::nullopt, after);
    if (state->showCat) {
        // A failed translation is not drawn, so the marker must not follow it.
        const bool translationFailed = tail.line && tail.line->translationIssue.has_value();
        const FloatingCaptionFlow::Lane& source = content.flow.source();
        const FloatingCaptionFlow::Lane& translation = content.flow.translation();
        content.markerLane = CaptionTrackerLane::forCaption(
            source.text(), translationFailed ? std::string_view() : translation.text(),
            source.language() == englishTitle(), translation.language() == englishTitle());
    }
    content.showsRestingCat = state->showCat && !content.markerLane;
    content.statusText = FloatingSubtitles::statusText(state->phase, state->stopStatus);
    content.textScale = FloatingSubtitles::clampedTextScale(state->textScale);
    content.backgroundOpacity = FloatingSubtitles::clampedOpacity(state->backgroundOpacity);

    const auto& translationPieces = content.flow.translation().pieces();
    FloatingCueRevision revision{tail.line, translationPieces.empty()
                                                ? std::nullopt
                                                : std::optional<FloatingCaptionFlow::Piece>(translationPieces.back())};
    state->content = std::move(content);
    if (state->revision != revision) {
        state->revision = revision;
        state->expiry.cancel();
        state->expiry = spawn(schedule(state, std::move(revision.current)));
    }
    if (state->changed) state->changed();
}

// Idle expiry of the followed line. The bookkeeping before the hold never
// changes what is shown at that moment (the show test and the flow's start
// already account for it); it decides what later refreshes show.
Task<void> schedule(std::shared_ptr<State> state, std::optional<CaptionLine> line) {
    if (!line || line->id == state->initialIdleID) {
        state->expired.reset();
        state->expiredContextID = state->initialIdleID;
        co_return;
    }
    if (state->expired && state->expired->id == line->id) {
        // Unchanged since it was hidden, or changed only after its translation
        // was complete (a speaker named, say): it stays hidden.
        if (*state->expired == *line || state->expired->translationFinal) co_return;
    }
    if (state->expired) {
        if (state->expired->id != line->id) {
            state->expiredContextID = state->expired->id;
        } else {
            state->expired.reset();  // its translation came in late: show it again
        }
    }
    co_await sleepFor(state->queue, FloatingSubtitles::holdTime(*line));
    // A change during the hold cancelled this task at the sleep; what remains
    // is a line that stood still for the whole hold.
    const CaptionRows rows = state->conversation();
    const std::optional<CaptionLine> followed = FloatingCaptionFlow::visibleTail(rows.history, currentLine(rows)).line;
    if (followed == line) {
        state->expired = std::move(line);
        recompute(state);
    }
}

}  // namespace

FloatingSubtitles::FloatingSubtitles(MainQueue& queue, Conversation conversation, std::optional<Uuid> initialIdleID)
    : state_(std::make_shared<State>(queue, std::move(conversation), initialIdleID)) {
    assertOnMainQueue(queue);
    recompute(state_);
}

FloatingSubtitles::FloatingSubtitles(MainQueue& queue, const CaptionLedger& ledger, std::optional<Uuid> initialIdleID)
    : FloatingSubtitles(queue, [&ledger] { return ledger.rows(); }, initialIdleID) {}

FloatingSubtitles::~FloatingSubtitles() {
    state_->changed = nullptr;
    state_->expiry.cancel();
}

void FloatingSubtitles::setChangeHandler(std::function<void()> changed) { state_->changed = std::move(changed); }

void FloatingSubtitles::refresh() {
    assertOnMainQueue(state_->queue);
    recompute(state_);
}

void FloatingSubtitles::setPhase(CapturePhase phase) {
    assertOnMainQueue(state_->queue);
    state_->phase = phase;
    recompute(state_);
}

void FloatingSubtitles::setStopStatus(std::string stopStatus) {
    assertOnMainQueue(state_->queue);
    state_->stopStatus = std::move(stopStatus);
    recompute(state_);
}

void FloatingSubtitles::setShowCat(bool showCat) {
    assertOnMainQueue(state_->queue);
    state_->showCat = showCat;
    recompute(state_);
}

void FloatingSubtitles::setTextScale(double textScale) {
    assertOnMainQueue(state_->queue);
    state_->textScale = textScale;
    recompute(state_);
}

void FloatingSubtitles::setBackgroundOpacity(double opacity) {
    assertOnMainQueue(state_->queue);
    state_->backgroundOpacity = opacity;
    recompute(state_);
}

const FloatingSubtitles::Content& FloatingSubtitles::content() const { return state_->content; }
const std::optional<Uuid>& FloatingSubtitles::initialIdleID() const { return state_->initialIdleID; }
const std::optional<CaptionLine>& FloatingSubtitles::expired() const { return state_->expired; }
const std::optional<Uuid>& FloatingSubtitles::expiredContextID() const { return state_->expiredContextID; }

Duration FloatingSubtitles::holdTime(const CaptionLine& line) {
    if (!line.isFinal || !line.translationFinal) return kHoldWhileInProgress;
    const std::size_t characters =
        std::max(text::graphemeCount(line.original), text::graphemeCount(line.displayTranslation()));
    const std::chrono::duration<double> reading(static_cast<double>(characters) / kReadingCharactersPerSecond);
    return std::clamp(std::chrono::duration_cast<Duration>(reading), kShortestHold, kLongestHold);
}

double FloatingSubtitles::clampedTextScale(double textScale) {
    if (std::isnan(textScale)) return PreferenceKeys::defaultFloatingTextScale;
    return std::clamp(textScale, kMinimumTextScale, kMaximumTextScale);
}

double FloatingSubtitles::clampedOpacity(double opacity) {
    if (std::isnan(opacity)) return PreferenceKeys::defaultFloatingBackgroundOpacity;
    return std::clamp(opacity, 0.0, 1.0);
}

std::string FloatingSubtitles::statusText(CapturePhase phase, std::string_view stopStatus) {
    switch (phase) {
        case CapturePhase::idle: return "Subtitles stopped";
        case CapturePhase::starting: return "Starting subtitles\u2026";
        case CapturePhase::running: return "Listening\u2026";
        case CapturePhase::stopping: return std::string(stopStatus);
    }
    return "Subtitles stopped";
}

}  // namespace ondine
