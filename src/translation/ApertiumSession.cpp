#include "translation/ApertiumSession.h"

#include <algorithm>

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
        // A caption in flight ends at once when its pipelines are killed.
        std::lock_guard lock(pipelineMutex_);
        closing_ = true;
        for (auto& leg : legs_) leg.pipeline->abort();
    }
    worker_.reset();
}

std::string ApertiumSession::pairName() const {
    return CaptionTranslator::englishName(source_) + "\u2013" + CaptionTranslator::englishName(target_);
}

std::vector<std::string> ApertiumSession::packageNames() const {
    auto packages = service_->packagesToInstall(source_, target_);
    if (packages.empty()) packages.push_back(ApertiumService::packageFor(source_, target_));
    return packages;
}

std::optional<LocaleLanguage> ApertiumSession::pivot() const {
    {
        std::lock_guard lock(pipelineMutex_);
        if (!legs_.empty()) return pivot_;
    }
    // No pipeline has started yet (the pair was missing at prepare()): the
    // route the next caption will take.
    const auto route = service_->routeFor(source_, target_);
    return route ? route->pivot : std::nullopt;
}

std::vector<pid_t> ApertiumSession::pipelineProcessGroups() const {
    std::lock_guard lock(pipelineMutex_);
    std::vector<pid_t> groups;
    for (const auto& leg : legs_) groups.push_back(leg.pipeline->isRunning() ? leg.pipeline->processGroup() : -1);
    return groups;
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

std::vector<ApertiumSession::Leg>& ApertiumSession::runningLegs() {
    const bool allRunning = !legs_.empty() && std::all_of(legs_.begin(), legs_.end(), [](const Leg& leg) {
        return leg.pipeline->isRunning();
    });
    if (allRunning) return legs_;
    // Looked up again whenever a pipeline has to start: the pair, or a pair
    // that makes a shorter route, may have been installed or removed since.
    auto route = service_->routeFor(source_, target_);
    if (!route) throw TranslationError("The " + pairName() + " translation package is not installed.");
    {
        std::lock_guard lock(pipelineMutex_);
        if (closing_) throw TranslationError("Apertium was closed.");
        const bool sameRoute = legs_.size() == route->legs.size() &&
                               std::equal(legs_.begin(), legs_.end(), route->legs.begin(),
                                          [](const Leg& leg, const ApertiumMode& mode) { return leg.mode == mode; });
        if (!sameRoute) {
            legs_.clear();  // kills the pipelines of the old route
            for (auto& mode : route->legs) {
                auto pipeline = std::make_unique<ApertiumPipeline>(mode.file);
                legs_.push_back(Leg{std::move(mode), std::move(pipeline)});
            }
            pivot_ = route->pivot;
        }
    }
    for (auto& leg : legs_) {
        if (leg.pipeline->isRunning()) continue;
        try {
            leg.pipeline->start();
        } catch (const ApertiumPipeline::StartFailed&) {
            throw TranslationError("Apertium could not start its " + pairName() + " translation.");
        }
    }
    return legs_;
}

void ApertiumSession::prepareOnWorker() {
    // Nothing to start while the pair is not installed: translating then
    // reports it, and waits for the package to arrive.
    if (!service_->routeFor(source_, target_)) return;
    try {
        for (auto& leg : runningLegs()) leg.pipeline->translate("Ready.", service_->settings().answerTimeout);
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
            // Each leg has the whole answer time of its own: a pivoted
            // caption is two translations, each as long as a direct one.
            std::string caption = text;
            for (auto& leg : runningLegs()) {
                caption = tidy(leg.pipeline->translate(caption, timeout));
                if (caption.empty()) break;  // nothing left for the next leg
            }
            return caption;
        } catch (const ApertiumPipeline::TimedOut&) {
            throw TranslationError(notAnswering);
        } catch (const ApertiumPipeline::Died&) {
            // The dead pipeline is restarted once, and the caption tried
            // again from the first leg.
            if (attempt == 1) throw TranslationError("Apertium stopped while translating this caption.");
        }
    }
}

}  // namespace ondine
