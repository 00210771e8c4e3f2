/*
 * Saves a conversation to one file in the background when the finished part of its ledger changes,
 * and on request. Main-queue calls compare marks, take a snapshot and post the write to the
 * worker. The worker writes the file and posts the outcome back to the main queue, where report()
 * and finished() update the shared AutosaveState. Save numbers let a late result from an older
 * save be ignored, and a weak pointer drops results that arrive after destruction.
 */
#include "ledger/ConversationAutosave.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <future>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

namespace ondine {
namespace {

// What a save keeps of the conversation's finished part, to tell whether a
// ledger change needs one. Cheap to take on every change.
struct FinishedMark {
    std::size_t historySize = 0;
    std::optional<CaptionLine> newestFinished;
    std::optional<CaptionLine> finalCurrent;
    std::vector<ConversationParticipant> participants;
    friend bool operator==(const FinishedMark&, const FinishedMark&) = default;
};

// Only the history's length and newest line, a final current line and the participants are
// compared. A change to a current line that is not final yields an equal mark and no save.
FinishedMark markOf(const CaptionLedger& ledger) {
    FinishedMark mark;
    const auto history = ledger.history();
    mark.historySize = history.size();
    if (!history.empty()) mark.newestFinished = history.back();
    if (ledger.current() && ledger.current()->isFinal) mark.finalCurrent = ledger.current();
    mark.participants = ledger.participants();
    return mark;
}

// Writes one document; the failure as one sentence naming the file, or nothing.
std::optional<std::string> writeDocument(const std::filesystem::path& file, const ConversationFile& document) {
    // Only FileWriteError becomes a sentence; a directory creation error is not reported here, and
    // other exceptions reach the caller. The strerror text gets a lower-case first letter so it
    // reads mid-sentence: "Permission denied" becomes "permission denied".
    int code = 0;
    std::error_code folderError;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), folderError);
    try {
        AtomicFileWriter writer(file);
        writer.write(document.toJson());
        writer.commit();
        return std::nullopt;
    } catch (const FileWriteError& error) {
        code = error.code();
    }
    std::string reason = std::strerror(code);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "The conversation could not be saved in " + file.string() + ": " + reason + ".";
}

}  // namespace

struct AutosaveState {
    AutosaveState(MainQueue& q, std::filesystem::path f, std::function<ConversationFile()> s,
                  ConversationAutosave::OnFailure o)
        : queue(q), file(std::move(f)), snapshot(std::move(s)), onFailure(std::move(o)) {}

    MainQueue& queue;
    const std::filesystem::path file;
    const std::function<ConversationFile()> snapshot;
    const ConversationAutosave::OnFailure onFailure;

    FinishedMark mark;  // an empty conversation needs no file
    bool writing = false;
    bool another = false;         // a change arrived while writing
    std::uint64_t requested = 0;  // saves started
    std::uint64_t completed = 0;  // the newest save whose result arrived
    // Whether the newest reported save failed; onFailure fires only when this turns from false to
    // true.
    bool failing = false;
    // Last, so it is joined before the rest of the state goes.
    SerialQueue worker{"autosave"};
};

namespace {

void finished(const std::weak_ptr<AutosaveState>& weak, std::uint64_t number,
              const std::optional<std::string>& failure);

// `another` is cleared before the snapshot is taken, so this save covers every change made so far.
// The worker gets copies of the path and document and only a weak pointer to the state.
void start(const std::shared_ptr<AutosaveState>& state) {
    state->writing = true;
    state->another = false;
    const std::uint64_t number = ++state->requested;
    state->worker.post([&queue = state->queue, weak = std::weak_ptr(state), file = state->file,
                        document = state->snapshot(), number] {
        const auto failure = writeDocument(file, document);
        queue.post([weak, number, failure] { finished(weak, number, failure); });
    });
}

// Suppose save 3 is in flight and saveAndWait writes 4. Save 4 reports first and sets completed to
// 4, so the late result of save 3 is ignored and cannot change the failure state.
void report(AutosaveState& state, std::uint64_t number, const std::optional<std::string>& failure) {
    if (number < state.completed) return;  // a newer save already reported
    state.completed = number;
    if (!failure) {
        state.failing = false;
    } else if (!std::exchange(state.failing, true) && state.onFailure) {
        state.onFailure(*failure);
    }
}

// Only the result of the newest requested save ends the writing phase and starts the coalesced
// follow-up, if one was asked for.
void finished(const std::weak_ptr<AutosaveState>& weak, std::uint64_t number,
              const std::optional<std::string>& failure) {
    const auto state = weak.lock();
    if (!state) return;
    report(*state, number, failure);
    if (number != state->requested) return;  // saveAndWait wrote a newer one meanwhile
    state->writing = false;
    if (state->another) start(state);
}

void request(const std::shared_ptr<AutosaveState>& state) {
    if (state->writing) {
        state->another = true;
    } else {
        start(state);
    }
}

}  // namespace

ConversationAutosave::ConversationAutosave(MainQueue& queue, std::filesystem::path file,
                                           std::function<ConversationFile()> snapshot, OnFailure onFailure)
    : state_(std::make_shared<AutosaveState>(queue, std::move(file), std::move(snapshot), std::move(onFailure))) {}

ConversationAutosave::~ConversationAutosave() = default;

const std::filesystem::path& ConversationAutosave::file() const { return state_->file; }

// An equal mark returns early, so repeated notices about the unfinished line cost only this
// comparison.
void ConversationAutosave::ledgerChanged(const CaptionLedger& ledger) {
    assertOnMainQueue(state_->queue);
    FinishedMark mark = markOf(ledger);
    if (state_->mark == mark) return;
    state_->mark = std::move(mark);
    request(state_);
}

void ConversationAutosave::save() {
    assertOnMainQueue(state_->queue);
    request(state_);
}

std::optional<std::string> ConversationAutosave::saveAndWait() {
    assertOnMainQueue(state_->queue);
    // Queued behind any save being written, so the newest document is the
    // one that stays on disk.
    const std::uint64_t number = ++state_->requested;
    // The fresh snapshot covers any coalesced request, so the follow-up is dropped. The in-flight
    // save's lower-numbered result then restarts nothing.
    state_->writing = false;
    state_->another = false;
    std::promise<std::optional<std::string>> written;
    auto result = written.get_future();
    state_->worker.post([file = state_->file, document = state_->snapshot(), &written] {
        written.set_value(writeDocument(file, document));
    });
    // Blocks the main queue until the worker has called set_value.
    const std::optional<std::string> failure = result.get();
    report(*state_, number, failure);
    return failure;
}

bool ConversationAutosave::isSaved() const {
    // False from any request until its result arrives on the main queue, and while the last
    // reported save failed.
    return !state_->writing && !state_->failing && state_->completed == state_->requested;
}

}  // namespace ondine
