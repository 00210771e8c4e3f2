#pragma once

// A session recording: everything the controller heard from its
// collaborators (engines, translation, capture, look-ups) and from its front
// end, as JSON lines with their times. Replaying it through a controller with
// scripted collaborators, in virtual time, rebuilds the same conversation, so
// a recording serves as a bug report. The format is described in
// docs/session-recording.md.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ledger/ConversationFile.h"
#include "platform/MainQueue.h"
#include "platform/PreferencesStore.h"
#include "session/SessionServices.h"
#include "vocabulary/CapturePhase.h"

namespace ondine {

class SessionController;

// Writes a recording. Safe from any thread: capture events come from the
// audio thread.
class SessionRecorder : public std::enable_shared_from_this<SessionRecorder> {
public:
    static constexpr std::string_view kFormat = "ondine-session-recording";
    static constexpr int kVersion = 1;

    // Make it with std::make_shared. Throws std::runtime_error with a
    // sentence when the file cannot be made.
    SessionRecorder(MainQueue& queue, const std::filesystem::path& file);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Wraps `services` so that everything they tell the controller is
    // recorded, and writes the header: the controller's settings and what
    // the services offered at the start. Call once, before the controller is made.
    SessionServices record(SessionServices services, const PreferencesStore& settings);

    // An operation the front end called on the controller, just before the call.
    void action(std::string_view name, const SessionController& controller);

    void write(std::string_view kind, nlohmann::ordered_json fields);
    // Flushes the file; the system's description of a failed write, if any.
    std::optional<std::string> close();

private:
    MainQueue& queue_;
    std::filesystem::path path_;
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    Duration start_{};
    bool failed_ = false;
};

// How a recording names a phase: "idle", "starting", "running", "stopping".
std::string_view recordedPhaseName(CapturePhase phase);

// A recording that cannot be replayed: unreadable, not a recording, or cut short.
class SessionRecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a front end may do while a replay runs, to show it as it happens
// (the caption server's overlay). Every hook runs on the replay's queue.
struct ReplayObserver {
    // The controller exists; no event has been delivered yet.
    std::function<void(SessionController& controller, MainQueue& queue)> started;
    // The replay is about to move its clock on by `step` to the next event:
    // a replay shown in real time waits here, running work posted to `queue`
    // meanwhile.
    std::function<void(ManualQueue& queue, Duration step)> beforeAdvance;
    // Every event has been delivered and the run has ended; the controller
    // still exists.
    std::function<void(SessionController& controller, ManualQueue& queue)> finished;
};

// Plays `file` back and returns the conversation it produced. Throws
// SessionRecordingError naming the problem.
ConversationFile replaySession(const std::filesystem::path& file, const ReplayObserver& observer = {});

}  // namespace ondine
