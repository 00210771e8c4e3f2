#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "translation/TranslationError.h"
#include "translation/TranslationSession.h"

namespace ondine::testing {

// A translation session the test answers by hand: every prepare and translate
// call waits until the test resolves it, so a test decides what happens while
// a call is in flight, all in virtual time.
class ScriptedSession final : public TranslationSession {
public:
    struct Call {
        std::string text;  // empty for prepare
        std::shared_ptr<Signal> answered;
        std::variant<std::monostate, std::string, TranslationError> answer;
    };

    explicit ScriptedSession(MainQueue& queue) : queue_(queue) {}

    Task<void> prepare() override {
        auto call = record("");
        co_await call->answered->wait();
        if (auto* error = std::get_if<TranslationError>(&call->answer)) throw *error;
    }

    Task<std::string> translate(std::string text) override {
        auto call = record(std::move(text));
        co_await call->answered->wait();
        if (auto* error = std::get_if<TranslationError>(&call->answer)) throw *error;
        co_return std::get<std::string>(call->answer);
    }

    Task<TranslationAvailability> status() override {
        ++statusChecks;
        co_return availability;
    }

    std::vector<std::string> packageNames() const override { return packages; }
    std::optional<LocaleLanguage> pivot() const override { return pivotLanguage; }

    // The oldest call not yet answered.
    bool hasPending() const { return !pending_.empty(); }
    const std::string& pendingText() const { return pending_.front()->text; }
    void succeed() { resolve(std::monostate{}); }
    void answer(std::string translation) { resolve(std::move(translation)); }
    void fail(const std::string& description) { resolve(TranslationError(description)); }

    std::vector<std::string> translatedTexts;  // every text handed to translate, in order
    TranslationAvailability availability = TranslationAvailability::installed;
    int statusChecks = 0;
    std::vector<std::string> packages{"apertium-eng-spa"};
    std::optional<LocaleLanguage> pivotLanguage;

private:
    std::shared_ptr<Call> record(std::string text) {
        auto call = std::make_shared<Call>(Call{text, std::make_shared<Signal>(queue_), {}});
        if (!text.empty()) translatedTexts.push_back(text);
        pending_.push_back(call);
        return call;
    }
    template <class Answer>
    void resolve(Answer answer) {
        auto call = pending_.front();
        pending_.pop_front();
        call->answer = std::move(answer);
        call->answered->send();
    }

    MainQueue& queue_;
    std::deque<std::shared_ptr<Call>> pending_;
};

}  // namespace ondine::testing
