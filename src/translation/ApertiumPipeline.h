#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ondine {

// One running Apertium pipeline for one mode, kept alive across captions in
// null-flush mode: each caption goes in followed by a NUL, and the pipeline
// answers with its translation followed by a NUL. All stages run in a process
// group of their own, so the whole pipeline can be killed at once.
//
// Blocking and used from one worker thread at a time; abort() alone may be
// called from any thread, to end a call in progress.
class ApertiumPipeline {
public:
    // The pipeline ended (it exited, crashed or was killed) before answering.
    struct Died : std::runtime_error {
        Died() : std::runtime_error("The Apertium pipeline ended.") {}
    };
    // It did not answer in time; it has been killed.
    struct TimedOut : std::runtime_error {
        TimedOut() : std::runtime_error("The Apertium pipeline did not answer in time.") {}
    };
    // It could not be started; the text says why, for a developer.
    struct StartFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    explicit ApertiumPipeline(std::filesystem::path modeFile);
    ~ApertiumPipeline();
    ApertiumPipeline(const ApertiumPipeline&) = delete;
    ApertiumPipeline& operator=(const ApertiumPipeline&) = delete;

    // Starts the pipeline (again, after it died). Throws StartFailed.
    void start();
    bool isRunning() const { return processGroup_ > 0; }
    // Kills the pipeline and reaps it; the next translate needs start().
    void kill();
    // Any thread: kills the pipeline so that a call in progress ends with Died
    // and later calls fail at once.
    void abort();

    // The translation of one caption. Throws Died or TimedOut.
    std::string translate(std::string_view text, std::chrono::milliseconds timeout);

    // The process group of the running pipeline (for tests that kill it).
    pid_t processGroup() const { return processGroup_; }

    // The caption as Apertium's stream format reads it as plain text: its
    // reserved characters escaped, NUL (the frame end) turned into a space.
    static std::string escape(std::string_view text);
    // Apertium's answer as plain text: escapes removed.
    static std::string unescape(std::string_view text);

    // The null-flush form of a mode's pipeline, as `apertium -z` runs it.
    static std::string nullFlushScript(const std::filesystem::path& modeFile);

private:
    void closeDescriptors();

    std::filesystem::path modeFile_;
    std::string script_;
    pid_t processGroup_ = -1;
    int input_ = -1;   // our end of the pipeline's standard input
    int output_ = -1;  // our end of its standard output
    std::atomic<bool> aborted_{false};
    std::mutex processMutex_;  // guards processGroup_ against abort() from another thread
};

}  // namespace ondine
