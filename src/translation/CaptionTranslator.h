#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LocaleServices.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "platform/Uuid.h"
#include "translation/CaptionTranslationFailure.h"
#include "translation/CaptionTranslationResult.h"
#include "platform/Published.h"
#include "translation/TranslationAvailability.h"
#include "translation/TranslationSession.h"

namespace ondine {

namespace detail {
struct TranslatorState;
}

// One translation channel: the captions of one source language into one
// target language through one translation session. It keeps a short queue of
// caption texts (the changing draft of the phrase being spoken and finished
// phrases), hands them one at a time to the session worker, and publishes
// every translation, every failure and a one-line status. When source and
// target are the same language it echoes every caption and opens no session.
// Main queue only.
class CaptionTranslator {
public:
    // A queue entry.
    struct Caption {
        Uuid id;           // the utterance
        std::string text;  // trimmed source text
        bool isFinal = false;
        friend bool operator==(const Caption&, const Caption&) = default;
    };

    // The pair a session is wanted for while the translator runs.
    struct Configuration {
        LocaleLanguage source;
        LocaleLanguage target;
    };

    static constexpr std::size_t kQueueLimit = 64;

    explicit CaptionTranslator(MainQueue& queue);
    ~CaptionTranslator();
    CaptionTranslator(const CaptionTranslator&) = delete;
    CaptionTranslator& operator=(const CaptionTranslator&) = delete;

    // Published state; observers are told every assignment.
    const Published<std::string>& translatedText() const;
    const Published<std::optional<CaptionTranslationResult>>& output() const;
    const Published<std::optional<CaptionTranslationFailure>>& failure() const;
    const Published<std::optional<std::string>>& statusMessage() const;
    const Published<Uuid>& runID() const;
    const Published<std::optional<Configuration>>& configuration() const;

    // Identifiers are caption languages' raw values ("en", "zh-Hans").
    void start(std::string_view source, std::string_view target);
    void stop();
    void submit(std::string_view text, const Uuid& utteranceID, bool isFinal);
    void supersede(const Uuid& utteranceID, bool includingFinal);
    // Returns when the queue has drained or a limit was hit.
    Task<void> finish(bool switchingLanguages);

    // Serves the queue with `session` until the run `run` ends. The host that
    // hands out sessions (the router) spawns it and cancels it with the run.
    // When a translation fails because the pair's package is missing, the
    // worker waits up to 45 s for it to be installed, then tries once more.
    Task<void> bind(std::shared_ptr<TranslationSession> session, Uuid run);

    // The sentence shown for an error: its failure reason, else its recovery
    // suggestion, when that differs from its description; else the description.
    static std::string message(const std::exception_ptr& error);
    // "translation package (apertium-eng-spa)", or "translation packages (a
    // and b)" for more than one, as the install hints name them.
    static std::string packagesPhrase(const std::vector<std::string>& packages);
    // "Translating French to English through Spanish."
    static std::string pivotNotice(const LocaleLanguage& source, const LocaleLanguage& target,
                                   const LocaleLanguage& pivot);
    // The English name of a language for messages ("German").
    static std::string englishName(const LocaleLanguage& language);
    // Whether the two identifiers denote the same language and script, so
    // captions are echoed rather than translated ("en"/"en-GB" yes,
    // "zh-Hans"/"zh-Hant" no).
    static bool isPassthrough(std::string_view source, std::string_view target);

    // Inspection for the router and for tests.
    const std::deque<Caption>& queue() const;
    bool isAccepting() const;
    bool isPassthrough() const;
    bool isPrepared() const;
    bool hasPreparationFailed() const;

private:
    // Everything the translator's waits need; its coroutines hold it, so one
    // that outlives the translator finds its work ended, never a destroyed
    // object.
    std::shared_ptr<detail::TranslatorState> state_;
};

}  // namespace ondine
