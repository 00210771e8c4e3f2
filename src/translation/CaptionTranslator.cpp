#include "translation/CaptionTranslator.h"

#include <algorithm>
#include <utility>

#include "vocabulary/CaptionText.h"
#include "platform/Text.h"
#include "translation/LanguagePackError.h"
#include "translation/TranslationError.h"

using namespace std::chrono_literals;

namespace ondine {

namespace {

constexpr std::string_view kPreparing = "Preparing on-device translation\u2026";
constexpr std::string_view kUnavailablePrefix = "Translation unavailable. ";
constexpr std::string_view kCouldNotKeepUp = "Translation could not keep up with the conversation.";
constexpr std::string_view kEndedEarly = "Translation ended before this caption was ready.";
constexpr std::string_view kEmptyTranslation = "On-device translation returned an empty translation.";
constexpr std::string_view kDrainStalled = "The last translation is still waiting for on-device translation.";

constexpr Duration kLanguagePackDeadline = 45s;
constexpr Duration kPollInterval = 1s;
constexpr Duration kSwitchDeadline = 1s;
constexpr Duration kDrainStall = 60s;
constexpr Duration kDrainCheck = 50ms;

// Both missing counts as equal, one missing as different.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

Task<void> pollOnce(MainQueue& queue) { co_await sleepFor(queue, kPollInterval); }

}  // namespace

CaptionTranslator::CaptionTranslator(MainQueue& queue) : mainQueue_(queue) {}

CaptionTranslator::~CaptionTranslator() {
    // A worker suspended in a wait must find its stream ended when it resumes.
    if (wake_) wake_->finish();
}

bool CaptionTranslator::isPassthrough(std::string_view source, std::string_view target) {
    const auto from = LocaleLanguage::fromIdentifier(source);
    const auto to = LocaleLanguage::fromIdentifier(target);
    if (!sameOptional(from.languageCode, to.languageCode)) return false;
    const auto fromScript = LocaleLanguage::fromIdentifier(locale::maximalIdentifier(source)).script;
    const auto toScript = LocaleLanguage::fromIdentifier(locale::maximalIdentifier(target)).script;
    return sameOptional(fromScript, toScript);
}

std::string CaptionTranslator::englishName(const LocaleLanguage& language) {
    const std::string code = language.languageCode.value_or(language.identifier);
    return locale::englishDisplayName(code).value_or(code);
}

std::string CaptionTranslator::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TranslationError& translationError) {
        const std::string description = translationError.description();
        const auto& specific = translationError.failureReason() ? translationError.failureReason()
                                                                : translationError.recoverySuggestion();
        if (specific && *specific != description) return *specific;
        return description;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "On-device translation failed.";
    }
}

void CaptionTranslator::start(std::string_view source, std::string_view target) {
    stop();
    translatedText_.set("");
    output_.set(std::nullopt);
    failure_.set(std::nullopt);
    accepting_ = true;
    passthrough_ = isPassthrough(source, target);
    if (passthrough_) return;
    configuration_.set(Configuration{LocaleLanguage::fromIdentifier(source), LocaleLanguage::fromIdentifier(target)});
}

void CaptionTranslator::stop() {
    const auto pending = queue_;
    for (const auto& caption : pending) {
        if (caption.isFinal) publishFailure(caption.id, caption.text, std::string(kEndedEarly));
    }
    accepting_ = false;
    prepareFailed_ = false;
    prepared_ = false;
    preparationIssue_.reset();
    sessionID_.reset();
    if (auto wake = std::exchange(wake_, nullptr)) wake->finish();
    queue_.clear();
    currentID_.reset();
    configuration_.set(std::nullopt);
    runID_.set(Uuid::random());
    statusMessage_.set(std::nullopt);
}

void CaptionTranslator::submit(std::string_view text, const Uuid& utteranceID, bool isFinal) {
    const std::string trimmed = text::trimmed(text);
    if (!accepting_ || trimmed.empty()) return;

    if (currentID_ != utteranceID) {
        std::erase_if(queue_, [](const Caption& caption) { return !caption.isFinal; });
        currentID_ = utteranceID;
        translatedText_.set("");
    }
    if (passthrough_) {
        publish(utteranceID, trimmed, trimmed);
        return;
    }
    if (preparationIssue_) {
        if (isFinal) publishFailure(utteranceID, trimmed, *preparationIssue_);
        return;
    }

    auto queued = std::find_if(queue_.begin(), queue_.end(),
                               [&](const Caption& caption) { return caption.id == utteranceID; });
    if (queued != queue_.end() && queued->isFinal && !isFinal) return;

    // The last translation already covers this very text: confirm it rather
    // than translate it again.
    if (const auto& last = output_.value(); last && last->utteranceID == utteranceID && last->original == trimmed) {
        std::erase_if(queue_, [&](const Caption& caption) { return caption.id == utteranceID; });
        if (isFinal) publish(utteranceID, trimmed, last->text);
        return;
    }

    Caption caption{utteranceID, trimmed, isFinal};
    if (queued != queue_.end()) {
        *queued = std::move(caption);
    } else {
        if (queue_.size() >= kQueueLimit) {
            const Caption oldest = queue_.front();
            queue_.pop_front();
            if (oldest.isFinal) publishFailure(oldest.id, oldest.text, std::string(kCouldNotKeepUp));
        }
        queue_.push_back(std::move(caption));
    }
    if (wake_) wake_->send();
}

void CaptionTranslator::supersede(const Uuid& utteranceID, bool includingFinal) {
    std::erase_if(queue_, [&](const Caption& caption) {
        return caption.id == utteranceID && (!caption.isFinal || includingFinal);
    });
}

void CaptionTranslator::publish(const Uuid& id, const std::string& original, const std::string& translated) {
    if (currentID_ == id) translatedText_.set(translated);
    output_.set(CaptionTranslationResult{id, original, translated});
}

void CaptionTranslator::publishFailure(const Uuid& id, const std::string& original, const std::string& message) {
    failure_.set(CaptionTranslationFailure{id, original, message});
}

Task<void> CaptionTranslator::bind(std::shared_ptr<TranslationSession> session, Uuid run) {
    const auto config = configuration_.value();
    if (!config || config->source.identifier.empty() || config->target.identifier.empty()) co_return;

    Prepare prepare = [session] { return session->prepare(); };
    Translate translate = [this, session, source = config->source, target = config->target](std::string text) {
        return translateWhenReady(
            std::move(text), source, target, session->packageName(), [session] { return session->status(); },
            [queue = &mainQueue_] { return pollOnce(*queue); },
            [session](std::string caption) { return session->translate(std::move(caption)); });
    };
    co_await runSession(run, std::move(prepare), std::move(translate));
}

Task<void> CaptionTranslator::runSession(Uuid run, Prepare prepare, Translate translate) {
    const std::weak_ptr<int> alive = lifetime_;
    if (runID_.value() != run || !accepting_ || passthrough_) co_return;

    const Uuid me = Uuid::random();
    sessionID_ = me;
    if (wake_) wake_->finish();
    auto wake = std::make_shared<Signal>(mainQueue_);
    wake_ = wake;
    wake->send();  // the first pass runs at once

    statusMessage_.set(std::string(kPreparing));
    prepareFailed_ = false;
    prepared_ = false;
    preparationIssue_.reset();

    // Every way out after this point: end this worker's stream, and give up
    // the translator's slots if they are still this worker's.
    auto cleanUp = [&] {
        wake->finish();
        if (!alive.expired() && sessionID_ == me) {
            wake_.reset();
            sessionID_.reset();
        }
    };

    std::exception_ptr prepareError;
    bool cancelled = false;
    try {
        co_await prepare();
    } catch (const TaskCancelled&) {
        cancelled = true;
    } catch (...) {
        prepareError = std::current_exception();
    }
    if (alive.expired() || cancelled || sessionID_ != me) {
        cleanUp();
        co_return;
    }
    if (prepareError) {
        prepareFailed_ = true;
        const std::string issue = std::string(kUnavailablePrefix) + message(prepareError);
        preparationIssue_ = issue;
        statusMessage_.set(issue);
        const auto pending = std::exchange(queue_, {});
        for (const auto& caption : pending) {
            if (caption.isFinal) publishFailure(caption.id, caption.text, issue);
        }
        cleanUp();
        co_return;
    }
    prepared_ = true;
    statusMessage_.set(std::nullopt);

    for (;;) {
        bool woken = false;
        try {
            woken = co_await wake->wait();
        } catch (const TaskCancelled&) {
            break;
        }
        if (!woken || alive.expired()) break;

        while (sessionID_ == me && !queue_.empty()) {
            // The head stays queued while it is translated; submit, supersede
            // and stop may change the queue meanwhile.
            const Caption sent = queue_.front();
            std::optional<std::string> translated;
            std::exception_ptr error;
            try {
                translated = co_await translate(sent.text);
            } catch (const TaskCancelled&) {
                cancelled = true;
            } catch (...) {
                error = std::current_exception();
            }
            if (alive.expired() || cancelled || sessionID_ != me || queue_.empty()) break;

            const Caption& head = queue_.front();
            if (head.id != sent.id) continue;  // the caption was withdrawn or pushed out
            if (head.text == sent.text) {
                queue_.pop_front();
                if (error) {
                    const std::string text = message(error);
                    statusMessage_.set(text);
                    if (sent.isFinal) publishFailure(sent.id, sent.text, text);
                    continue;
                }
                const std::string result = text::trimmed(*translated);
                if (result.empty()) {
                    if (sent.isFinal) publishFailure(sent.id, sent.text, std::string(kEmptyTranslation));
                    continue;
                }
                statusMessage_.set(std::nullopt);
                publish(sent.id, sent.text, result);
                continue;
            }
            // The draft grew or became final while it was being translated.
            // A translation of a draft the newer draft merely extends is still
            // worth showing; the head stays and is translated next.
            if (head.isFinal || !translated) continue;
            const std::string result = text::trimmed(*translated);
            if (!result.empty() && CaptionText::isSourcePrefix(sent.text, head.text)) {
                statusMessage_.set(std::nullopt);
                publish(sent.id, sent.text, result);
            }
        }
        if (cancelled || alive.expired()) break;
    }
    if (alive.expired()) {
        wake->finish();
        co_return;
    }
    cleanUp();
}

Task<std::string> CaptionTranslator::translateWhenReady(std::string text, LocaleLanguage source,
                                                        LocaleLanguage target, std::string package, Status status,
                                                        Poll poll, Translate translate) {
    const std::weak_ptr<int> alive = lifetime_;
    std::exception_ptr firstError;
    try {
        co_return co_await translate(text);
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        firstError = std::current_exception();
    }
    if (co_await taskIsCancelled()) throw TaskCancelled();

    const std::string sourceName = englishName(source);
    const std::string targetName = englishName(target);
    const std::string hint = "Install the " + sourceName + "\u2013" + targetName + " translation package (" + package +
                             "), then start captions again.";

    TranslationAvailability availability = co_await status();
    if (alive.expired()) throw TaskCancelled();

    if (availability == TranslationAvailability::supported) {
        prepared_ = false;
        statusMessage_.set("Waiting for " + sourceName + " and " + targetName + ". " + hint);
        const Duration deadline = mainQueue_.now() + kLanguagePackDeadline;
        while (availability == TranslationAvailability::supported && mainQueue_.now() < deadline) {
            co_await poll();
            availability = co_await status();
            if (alive.expired()) throw TaskCancelled();
        }
        if (availability == TranslationAvailability::supported) throw LanguagePackError(hint);
    }

    if (availability == TranslationAvailability::installed) {
        prepared_ = true;
        statusMessage_.set(std::nullopt);
        co_await poll();
        std::exception_ptr secondError;
        try {
            co_return co_await translate(text);
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
            secondError = std::current_exception();
        }
        std::string reason = message(secondError);
        if (reason.empty()) reason = message(firstError);
        throw LanguagePackError(sourceName + " \u2192 " + targetName + ": " + reason);
    }

    throw LanguagePackError("On-device translation cannot translate from " + sourceName + " to " + targetName +
                            " on this computer.");
}

Task<void> CaptionTranslator::finish(bool switchingLanguages) {
    const std::weak_ptr<int> alive = lifetime_;
    const Uuid run = runID_.value();
    const std::optional<Duration> deadline =
        switchingLanguages ? std::optional<Duration>(mainQueue_.now() + kSwitchDeadline) : std::nullopt;
    std::optional<Uuid> lastHead;
    Duration lastChange = mainQueue_.now();

    for (;;) {
        if (alive.expired()) co_return;
        if (runID_.value() != run || !accepting_ || prepareFailed_ || queue_.empty()) co_return;
        if (co_await taskIsCancelled()) co_return;
        if (deadline) {
            // A session that is not ready is not waited for while languages
            // are being switched.
            if (!prepared_ || mainQueue_.now() >= *deadline) co_return;
        }
        const Uuid head = queue_.front().id;
        if (head != lastHead) {
            lastHead = head;
            lastChange = mainQueue_.now();
        } else if (mainQueue_.now() - lastChange >= kDrainStall) {
            statusMessage_.set(std::string(kDrainStalled));
            co_return;
        }
        try {
            co_await sleepFor(mainQueue_, kDrainCheck);
        } catch (const TaskCancelled&) {
            co_return;
        }
    }
}

}  // namespace ondine
