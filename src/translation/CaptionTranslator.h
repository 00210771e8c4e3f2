#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

    using Prepare = std::function<Task<void>()>;
    using Translate = std::function<Task<std::string>(std::string)>;
    using Status = std::function<Task<TranslationAvailability>()>;
    using Poll = std::function<Task<void>()>;

    static constexpr std::size_t kQueueLimit = 64;

    explicit CaptionTranslator(MainQueue& queue);
    ~CaptionTranslator();
    CaptionTranslator(const CaptionTranslator&) = delete;
    CaptionTranslator& operator=(const CaptionTranslator&) = delete;

    // Published state; observers are told every assignment.
    const Published<std::string>& translatedText() const { return translatedText_; }
    const Published<std::optional<CaptionTranslationResult>>& output() const { return output_; }
    const Published<std::optional<CaptionTranslationFailure>>& failure() const { return failure_; }
    const Published<std::optional<std::string>>& statusMessage() const { return statusMessage_; }
    const Published<Uuid>& runID() const { return runID_; }
    const Published<std::optional<Configuration>>& configuration() const { return configuration_; }

    // Identifiers are caption languages' raw values ("en", "zh-Hans").
    void start(std::string_view source, std::string_view target);
    void stop();
    void submit(std::string_view text, const Uuid& utteranceID, bool isFinal);
    void supersede(const Uuid& utteranceID, bool includingFinal);
    // Returns when the queue has drained or a limit was hit.
    Task<void> finish(bool switchingLanguages);

    // Serves the queue with `session` until the run `run` ends. The host that
    // hands out sessions (the router) spawns it and cancels it with the run.
    Task<void> bind(std::shared_ptr<TranslationSession> session, Uuid run);
    // The session worker, in terms of its two operations.
    Task<void> runSession(Uuid run, Prepare prepare, Translate translate);
    // Translates, and when that fails because the pair's package is missing,
    // waits up to 45 s for it to be installed (polling the status with
    // `poll`), then tries once more. `package` is named in the hint.
    Task<std::string> translateWhenReady(std::string text, LocaleLanguage source, LocaleLanguage target,
                                         std::string package, Status status, Poll poll, Translate translate);

    // The sentence shown for an error: its failure reason, else its recovery
    // suggestion, when that differs from its description; else the description.
    static std::string message(const std::exception_ptr& error);
    // The English name of a language for messages ("German").
    static std::string englishName(const LocaleLanguage& language);
    // Whether the two identifiers denote the same language and script, so
    // captions are echoed rather than translated ("en"/"en-GB" yes,
    // "zh-Hans"/"zh-Hant" no).
    static bool isPassthrough(std::string_view source, std::string_view target);

    // Inspection for the router and for tests.
    const std::deque<Caption>& queue() const { return queue_; }
    bool isAccepting() const { return accepting_; }
    bool isPassthrough() const { return passthrough_; }
    bool isPrepared() const { return prepared_; }
    bool hasPreparationFailed() const { return prepareFailed_; }

private:
    void publish(const Uuid& id, const std::string& original, const std::string& translated);
    void publishFailure(const Uuid& id, const std::string& original, const std::string& message);

    MainQueue& mainQueue_;
    // Coroutines of this translator hold it weakly through this token and
    // leave without touching it once it is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

    Published<std::string> translatedText_{""};
    Published<std::optional<CaptionTranslationResult>> output_;
    Published<std::optional<CaptionTranslationFailure>> failure_;
    Published<std::optional<std::string>> statusMessage_;
    Published<Uuid> runID_{Uuid::random()};
    Published<std::optional<Configuration>> configuration_;

    bool accepting_ = false;
    bool passthrough_ = false;
    std::optional<Uuid> currentID_;
    std::deque<Caption> queue_;
    std::optional<Uuid> sessionID_;
    std::shared_ptr<Signal> wake_;
    bool prepareFailed_ = false;
    bool prepared_ = false;
    std::optional<std::string> preparationIssue_;
};

}  // namespace ondine
