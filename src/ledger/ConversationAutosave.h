#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/CaptionLedger.h"
#include "ledger/ConversationFile.h"

namespace ondine {

class MainQueue;
struct AutosaveState;

// Keeps a conversation on disk while it runs, as a conversation file, so that
// a crash, a killed process or a power cut loses at most the line still being
// recognised. Both front ends feed it every ledger change.
//
// A save starts when something finished changed: a line was finished (moved
// into the history, or made final), the newest finished line changed (its
// translation arrived), or the participants changed. The document is taken
// from `snapshot` on the main queue when a save starts and written
// atomically on the autosave's own worker, so the main queue never waits for
// the disk. Changes that arrive while a save is being written are coalesced
// into one more save after it, taken when that save starts.
//
// Main queue only. A failure is told once through `onFailure`, as one
// sentence naming the file; the next success re-arms it. Destroying the
// autosave waits for the save being written but drops a queued one, so an
// owner that must not lose the end calls saveAndWait() first.
class ConversationAutosave {
public:
    using OnFailure = std::function<void(const std::string& sentence)>;

    ConversationAutosave(MainQueue& queue, std::filesystem::path file, std::function<ConversationFile()> snapshot,
                         OnFailure onFailure = {});
    ~ConversationAutosave();
    ConversationAutosave(const ConversationAutosave&) = delete;
    ConversationAutosave& operator=(const ConversationAutosave&) = delete;

    const std::filesystem::path& file() const;

    // Notes a ledger change and saves in the background when something
    // finished changed since the last save.
    void ledgerChanged(const CaptionLedger& ledger);
    // Saves in the background whatever changed (the end of a run, an edit).
    void save();
    // Saves now, after any save still being written, and returns the failure
    // as one sentence, or nothing once the file holds the whole conversation.
    // For the end of a program and for signals that end it.
    std::optional<std::string> saveAndWait();

    // Whether the newest save requested is on disk (tests and status lines).
    bool isSaved() const;

private:
    std::shared_ptr<AutosaveState> state_;
};

}  // namespace ondine
