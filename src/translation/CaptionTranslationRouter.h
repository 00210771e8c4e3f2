#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "translation/CaptionTranslator.h"
#include "translation/TextTranslationService.h"
#include "translation/TranslationPlatform.h"

namespace ondine {

// The one translation service of the application. Captions may arrive in
// several source languages in one conversation, but a session serves one
// pair, so the router keeps one translator per source language, all into the
// one subtitle language; it sends each caption to its language's translator,
// withdraws captions that moved to another language, merges the translators'
// results, failures and status lines, and drains them together. It also hands
// each translator its session from the platform and ends that session's
// worker with the run. Main queue only.
class CaptionTranslationRouter final : public TextTranslationService {
public:
    CaptionTranslationRouter(MainQueue& queue, std::shared_ptr<TranslationPlatform> platform);
    ~CaptionTranslationRouter() override;
    CaptionTranslationRouter(const CaptionTranslationRouter&) = delete;
    CaptionTranslationRouter& operator=(const CaptionTranslationRouter&) = delete;

    const EventStream<CaptionTranslationResult>& results() const override { return output_; }
    const EventStream<CaptionTranslationFailure>& failures() const override { return failure_; }
    const Published<std::optional<std::string>>& messages() const override { return status_; }

    void start(std::optional<std::string> source, std::string target) override;
    void stop() override;
    Task<void> finish(bool switchingLanguages) override;
    using TextTranslationService::submit;
    void submit(std::string_view text, const Uuid& utteranceID, bool isFinal,
                std::optional<std::string> detectedSource) override;

    // One translator per source language identifier.
    const std::map<std::string, std::shared_ptr<CaptionTranslator>>& channels() const { return channels_; }

private:
    struct Current {
        Uuid id;
        std::string source;
    };

    CaptionTranslator& channel(const std::string& source, const std::string& target);
    void noteStatus(const std::string& source, const std::optional<std::string>& line);

    MainQueue& queue_;
    std::shared_ptr<TranslationPlatform> platform_;
    std::map<std::string, std::shared_ptr<CaptionTranslator>> channels_;
    EventStream<CaptionTranslationResult> output_;
    EventStream<CaptionTranslationFailure> failure_;
    Published<std::optional<std::string>> status_;
    std::vector<Subscription> observations_;
    // The session workers, one per channel that translates; cancelled at stop.
    std::vector<TaskHandle> sessionWorkers_;
    std::optional<std::string> fixedSource_;
    std::optional<std::string> target_;
    std::optional<Current> current_;
    std::map<std::string, std::string> notices_;
};

}  // namespace ondine
