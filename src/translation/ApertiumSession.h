#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/LocaleServices.h"
#include "platform/SerialQueue.h"
#include "platform/Task.h"
#include "translation/ApertiumPipeline.h"
#include "translation/TranslationSession.h"

namespace ondine {

class ApertiumService;

// One language pair through one persistent Apertium pipeline, driven from a
// worker thread of its own so the main queue never waits on Apertium.
// prepare() starts the pipeline and checks that it answers; translate()
// writes one caption and reads one answer. A pipeline that dies is restarted
// once and the caption retried; one that does not answer in time is killed,
// and the next caption starts a fresh one.
class ApertiumSession final : public TranslationSession {
public:
    ApertiumSession(std::shared_ptr<const ApertiumService> service, LocaleLanguage source, LocaleLanguage target);
    ~ApertiumSession() override;
    ApertiumSession(const ApertiumSession&) = delete;
    ApertiumSession& operator=(const ApertiumSession&) = delete;

    Task<void> prepare() override;
    Task<std::string> translate(std::string text) override;
    Task<TranslationAvailability> status() override;
    std::string packageName() const override;

    // The running pipeline's process group, or -1 (for tests that kill it).
    // Read it only between calls, never while one is in flight.
    pid_t pipelineProcessGroup() const;

private:
    void prepareOnWorker();
    std::string translateOnWorker(const std::string& text);
    // The pipeline for the pair's installed mode, started; throws
    // TranslationError when the pair is not installed or cannot start.
    ApertiumPipeline& runningPipeline();
    std::string pairName() const;

    std::shared_ptr<const ApertiumService> service_;
    LocaleLanguage source_;
    LocaleLanguage target_;
    std::mutex pipelineMutex_;  // guards pipeline_ against the destructor's abort
    std::unique_ptr<ApertiumPipeline> pipeline_;
    bool closing_ = false;
    // Runs the calls in order. Jobs not yet started when the session goes
    // are dropped: their callers resume as cancelled.
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace ondine
