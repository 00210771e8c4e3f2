#include "translation/ApertiumSession.h"

#include "platform/Text.h"
#include "translation/ApertiumService.h"
#include "translation/CaptionTranslator.h"
#include "translation/TranslationError.h"

namespace ondine {

namespace {

// Apertium leaves stray spaces where it dropped a word ("el perro   amigo")
// and around the line end that closes each caption.
std::string tidy(const std::string& translation) {
    std::string result;
    result.reserve(translation.size());
    for (char c : text::trimmed(translation)) {
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result.push_back(c);
    }
    return result;
}

}  // namespace

ApertiumSession::ApertiumSession(std::shared_ptr<const ApertiumService> service, LocaleLanguage source,
                                 LocaleLanguage target)
    : service_(std::move(service)),
      source_(std::move(source)),
      target_(std::move(target)),
      worker_(std::make_unique<SerialQueue>("apertium")) {}

ApertiumSession::~ApertiumSession() {
    {
        // A caption in flight ends at once when its pipeline is killed.
        std::lock_guard lock(pipelineMutex_);
        closing_ = true;
        if (pipeline_) pipeline_->abort();
    }
    worker_.reset();
}

std::string ApertiumSession::pairName() const {
    return CaptionTranslator::englishName(source_) + "\u2013" + CaptionTranslator::englishName(target_);
}

std::string ApertiumSession::packageName() const { return ApertiumService::packageFor(source_, target_); }

pid_t ApertiumSession::pipelineProcessGroup() const {
    return pipeline_ && pipeline_->isRunning() ? pipeline_->processGroup() : -1;
}

Task<TranslationAvailability> ApertiumSession::status() { co_return service_->availability(source_, target_); }

// The awaiters are named locals: GCC 12 destroys objects captured by a
// temporary in a co_await expression twice.
Task<void> ApertiumSession::prepare() {
    auto prepared = onWorker(service_->queue(), *worker_, [this] { prepareOnWorker(); });
    co_await prepared;
}

Task<std::string> ApertiumSession::translate(std::string text) {
    auto translated =
        onWorker(service_->queue(), *worker_, [this, caption = std::move(text)] { return translateOnWorker(caption); });
    std::string result = co_await translated;
    co_return result;
}

ApertiumPipeline& ApertiumSession::runningPipeline() {
    if (!pipeline_ || !pipeline_->isRunning()) {
        // Looked up again each time: the pair may have been installed or
        // removed since the last pipeline ended.
        const auto mode = service_->modeFor(source_, target_);
        if (!mode) throw TranslationError("The " + pairName() + " translation package is not installed.");
        {
            std::lock_guard lock(pipelineMutex_);
            if (closing_) throw TranslationError("Apertium was closed.");
            if (!pipeline_ || pipeline_->isRunning() == false) pipeline_ = std::make_unique<ApertiumPipeline>(mode->file);
        }
        try {
            pipeline_->start();
        } catch (const ApertiumPipeline::StartFailed&) {
            throw TranslationError("Apertium could not start its " + pairName() + " translation.");
        }
    }
    return *pipeline_;
}

void ApertiumSession::prepareOnWorker() {
    // Nothing to start while the pair is not installed: translating then
    // reports it, and waits for the package to arrive.
    if (!service_->modeFor(source_, target_)) return;
    try {
        runningPipeline().translate("Ready.", service_->settings().answerTimeout);
        return;
    } catch (const ApertiumPipeline::TimedOut&) {
    } catch (const ApertiumPipeline::Died&) {
    }
    throw TranslationError("Apertium could not start its " + pairName() + " translation.");
}

std::string ApertiumSession::translateOnWorker(const std::string& text) {
    const auto timeout = service_->settings().answerTimeout;
    const auto seconds = (timeout.count() + 999) / 1000;
    const std::string notAnswering = "Apertium did not answer within " + std::to_string(seconds) +
                                     (seconds == 1 ? " second." : " seconds.");
    for (int attempt = 0;; ++attempt) {
        try {
            return tidy(runningPipeline().translate(text, timeout));
        } catch (const ApertiumPipeline::TimedOut&) {
            throw TranslationError(notAnswering);
        } catch (const ApertiumPipeline::Died&) {
            // Restarted once, with the caption tried again.
            if (attempt == 1) throw TranslationError("Apertium stopped while translating this caption.");
        }
    }
}

}  // namespace ondine
