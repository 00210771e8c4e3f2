#include "translation/CaptionTranslationRouter.h"

#include <utility>

namespace ondine {

CaptionTranslationRouter::CaptionTranslationRouter(MainQueue& queue, std::shared_ptr<TranslationPlatform> platform)
    : queue_(queue), platform_(std::move(platform)) {}

CaptionTranslationRouter::~CaptionTranslationRouter() { stop(); }

void CaptionTranslationRouter::start(std::optional<std::string> source, std::string target) {
    assertOnMainQueue(queue_);
    stop();
    target_ = std::move(target);
    fixedSource_ = std::move(source);
    // A known source gets its channel now, so its session prepares before
    // the first caption arrives.
    if (fixedSource_) channel(*fixedSource_, *target_);
}

void CaptionTranslationRouter::stop() {
    assertOnMainQueue(queue_);
    for (auto& [source, translator] : channels_) translator->stop();
    observations_.clear();
    for (const auto& worker : sessionWorkers_) worker.cancel();
    sessionWorkers_.clear();
    channels_.clear();
    notices_.clear();
    current_.reset();
    fixedSource_.reset();
    target_.reset();
    status_.set(std::nullopt);
}

CaptionTranslator& CaptionTranslationRouter::channel(const std::string& source, const std::string& target) {
    if (auto found = channels_.find(source); found != channels_.end()) return *found->second;

    auto translator = std::make_shared<CaptionTranslator>(queue_);
    translator->start(source, target);
    // The router owns these subscriptions and drops them before its
    // translators, so the observers never outlive it.
    observations_.push_back(translator->output().subscribe([this](const auto& result) {
        if (result) output_.send(*result);
    }));
    observations_.push_back(translator->failure().subscribe([this](const auto& failure) {
        if (failure) failure_.send(*failure);
    }));
    observations_.push_back(translator->statusMessage().subscribe(
        [this, source](const std::optional<std::string>& line) { noteStatus(source, line); }));
    channels_.emplace(source, translator);

    if (const auto& configuration = translator->configuration().value()) {
        auto session = platform_->session(configuration->source, configuration->target);
        sessionWorkers_.push_back(spawn(translator->bind(std::move(session), translator->runID().value())));
    }
    return *translator;
}

void CaptionTranslationRouter::noteStatus(const std::string& source, const std::optional<std::string>& line) {
    if (line) {
        notices_[source] = *line;
    } else {
        notices_.erase(source);
    }
    if (current_) {
        if (auto notice = notices_.find(current_->source); notice != notices_.end()) {
            status_.set(notice->second);
            return;
        }
    }
    status_.set(notices_.empty() ? std::nullopt : std::optional<std::string>(notices_.begin()->second));
}

void CaptionTranslationRouter::submit(std::string_view text, const Uuid& utteranceID, bool isFinal,
                                      std::optional<std::string> detectedSource) {
    assertOnMainQueue(queue_);
    if (!target_) return;
    const std::optional<std::string> source = fixedSource_ ? fixedSource_ : std::move(detectedSource);
    if (!source) return;

    if (current_ && (current_->id != utteranceID || current_->source != *source)) {
        // An utterance that changed language leaves its old channel entirely;
        // for a new utterance only the previous one's draft is withdrawn (its
        // final stays queued and is still translated).
        if (auto previous = channels_.find(current_->source); previous != channels_.end()) {
            previous->second->supersede(current_->id, current_->id == utteranceID);
        }
    }
    current_ = Current{utteranceID, *source};
    channel(*source, *target_).submit(text, utteranceID, isFinal);
}

Task<void> CaptionTranslationRouter::finish(bool switchingLanguages) {
    assertOnMainQueue(queue_);
    // Each drain holds its translator's state, so it ends on its own if the
    // router is stopped meanwhile.
    std::vector<Task<void>> drains;
    for (const auto& [source, translator] : channels_) drains.push_back(translator->finish(switchingLanguages));
    return whenAll(queue_, std::move(drains));
}

}  // namespace ondine
