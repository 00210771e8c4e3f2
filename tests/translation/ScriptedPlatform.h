#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedSession.h"
#include "translation/TranslationPlatform.h"

namespace ondine::testing {

// A translation platform whose sessions are ScriptedSessions (one per source
// language, kept for the test to answer) and whose languages and pair
// statuses are set by the test. A status query can be held until released,
// to cancel a look-up midway.
class ScriptedPlatform final : public TranslationPlatform {
public:
    explicit ScriptedPlatform(MainQueue& queue) : queue_(queue), held(std::make_shared<Signal>(queue)) {}

    std::shared_ptr<TranslationSession> session(const LocaleLanguage& source, const LocaleLanguage&) override {
        auto session = std::make_shared<ScriptedSession>(queue_);
        sessions[source.identifier] = session;
        return session;
    }

    Task<std::vector<LocaleLanguage>> supportedLanguages() override {
        std::vector<LocaleLanguage> result;
        for (const auto& identifier : languages) result.push_back(LocaleLanguage::fromIdentifier(identifier));
        co_return result;
    }

    Task<TranslationAvailability> status(const LocaleLanguage& source, const LocaleLanguage& target) override {
        ++statusQueries;
        if (holdStatus) co_await held->wait();
        auto pair = pairs.find(source.identifier + ">" + target.identifier);
        co_return pair == pairs.end() ? TranslationAvailability::unsupported : pair->second;
    }

    std::map<std::string, std::shared_ptr<ScriptedSession>> sessions;
    std::vector<std::string> languages;
    std::map<std::string, TranslationAvailability> pairs;  // "en>es"
    bool holdStatus = false;
    int statusQueries = 0;

private:
    MainQueue& queue_;

public:
    std::shared_ptr<Signal> held;
};

}  // namespace ondine::testing
