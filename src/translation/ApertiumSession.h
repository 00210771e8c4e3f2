#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocaleServices.h"
#include "platform/SerialQueue.h"
#include "platform/Task.h"
#include "translation/ApertiumMode.h"
#include "translation/ApertiumPipeline.h"
#include "translation/TranslationSession.h"

namespace ondine {

class ApertiumService;

// One language pair through persistent Apertium pipelines, driven from a
// worker thread of its own so the main queue never waits on Apertium. A pair
// with its own mode runs one pipeline; a pair chained through a pivot
// language runs one per leg, and each caption passes through both.
// prepare() starts the pipelines and checks that they answer; translate()
// writes one caption and reads one answer per leg. When a pipeline dies, the
// dead one is restarted once and the caption tried again from the start; one
// that does not answer in time is killed, and the next caption starts a fresh
// one.
class ApertiumSession final : public TranslationSession {
public:
    ApertiumSession(std::shared_ptr<const ApertiumService> service, LocaleLanguage source, LocaleLanguage target);
    ~ApertiumSession() override;
    ApertiumSession(const ApertiumSession&) = delete;
    ApertiumSession& operator=(const ApertiumSession&) = delete;

    Task<void> prepare() override;
    Task<std::string> translate(std::string text) override;
    Task<TranslationAvailability> status() override;
    std::vector<std::string> packageNames() const override;
    std::optional<LocaleLanguage> pivot() const override;

    // The running pipelines' process groups, one per leg, -1 for one not
    // running (for tests that kill them). Read them only between calls,
    // never while one is in flight.
    std::vector<pid_t> pipelineProcessGroups() const;

private:
    struct Leg {
        ApertiumMode mode;
        std::unique_ptr<ApertiumPipeline> pipeline;
    };

    void prepareOnWorker();
    std::string translateOnWorker(const std::string& text);
    // The pipelines of the pair's route, every one started; throws
    // TranslationError when the pair is not installed or cannot start.
    std::vector<Leg>& runningLegs();
    std::string pairName() const;

    std::shared_ptr<const ApertiumService> service_;
    LocaleLanguage source_;
    LocaleLanguage target_;
    // Guards legs_ and pivot_ against the destructor's abort and the main
    // queue's questions.
    mutable std::mutex pipelineMutex_;
    std::vector<Leg> legs_;
    std::optional<LocaleLanguage> pivot_;
    bool closing_ = false;
    // Runs the calls in order. Jobs not yet started when the session goes
    // are dropped: their callers resume as cancelled.
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace ondine
