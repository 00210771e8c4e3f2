/*
 * Tests CaptionTranslator, which runs one source-to-target pair. It queues captions, feeds them to
 * a bound session worker and publishes results, failures and a status line. Each test calls start,
 * then spawns bind with the current runID as the worker, then settles the ScriptedSession by hand
 * while ManualQueue advances virtual time. Timing rules are read from when finish returns:
 * retries, the language-pack wait, and the drain limits. TearDown stops the run, cancels the
 * worker and requires it to have finished.
 */
#include "translation/CaptionTranslator.h"

#include <gtest/gtest.h>

#include "ScriptedSession.h"
#include "translation/LanguagePackError.h"

using namespace std::chrono_literals;

namespace ondine {
namespace {

using testing::ScriptedSession;

const Uuid kA = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
const Uuid kB = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
const Uuid kC = *Uuid::parse("00000000-0000-4000-8000-00000000000C");

class CaptionTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // output and failure carry optionals; only values that are present are recorded, so an
        // empty value published is not counted.
        subscriptions_.push_back(translator.output().subscribe([this](const auto& result) {
            if (result) results.push_back(*result);
        }));
        subscriptions_.push_back(translator.failure().subscribe([this](const auto& failure) {
            if (failure) failures.push_back(*failure);
        }));
    }

    void TearDown() override {
        // Stop before cancelling, then drain the queue, so the worker can leave through either
        // path before isFinished is checked.
        translator.stop();
        worker.cancel();
        queue.runUntilIdle();
        EXPECT_TRUE(worker.isFinished());
    }

    // Starts English → Spanish and hands the translator its session, as the
    // router does; the session is left preparing.
    void startAndBind() {
        translator.start("en", "es");
        // The worker is bound to the run id current at start, the same id the router passes.
        worker = spawn(translator.bind(session, translator.runID().value()));
        queue.runUntilIdle();
    }
    void startPrepared() {
        startAndBind();
        session->succeed();
        queue.runUntilIdle();
    }
    void submit(std::string_view text, const Uuid& id, bool isFinal) {
        translator.submit(text, id, isFinal);
        queue.runUntilIdle();
    }
    void answer(std::string translation) {
        session->answer(std::move(translation));
        queue.runUntilIdle();
    }
    // Runs finish() and gives the virtual time at which it returned.
    std::shared_ptr<std::optional<Duration>> drain(bool switchingLanguages) {
        // The shared pointer stays empty until finish returns, then holds the virtual time; the
        // tests check both states as time advances.
        auto returnedAt = std::make_shared<std::optional<Duration>>();
        spawn([](CaptionTranslator& t, MainQueue& q, bool switching,
                 std::shared_ptr<std::optional<Duration>> at) -> Task<void> {
            co_await t.finish(switching);
            *at = q.now();
        }(translator, queue, switchingLanguages, returnedAt));
        return returnedAt;
    }
    std::vector<std::string> queuedTexts() const {
        std::vector<std::string> texts;
        for (const auto& caption : translator.queue()) texts.push_back(caption.text);
        return texts;
    }

    ManualQueue queue;
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(queue);
    CaptionTranslator translator{queue};
    TaskHandle worker;
    std::vector<CaptionTranslationResult> results;
    std::vector<CaptionTranslationFailure> failures;

private:
    std::vector<Subscription> subscriptions_;
};

TEST_F(CaptionTranslatorTest, SameLanguageAndScriptEchoesCaptionsWithoutASession) {
    struct Case {
        const char* source;
        const char* target;
        bool passthrough;
    };
    // Echoing needs the same language and script: en to en-GB passes through, while zh-Hans to
    // zh-Hant and sr to sr-Latn do not. Configuration is empty exactly when passing through.
    for (const Case& c : {Case{"en", "en-GB", true}, Case{"en", "en", true}, Case{"zh-Hans", "zh-Hant", false},
                          Case{"en", "fr", false}, Case{"sr", "sr-Latn", false}}) {
        SCOPED_TRACE(std::string(c.source) + " → " + c.target);
        translator.start(c.source, c.target);
        EXPECT_EQ(translator.isPassthrough(), c.passthrough);
        ASSERT_EQ(translator.configuration().value().has_value(), !c.passthrough);
        if (!c.passthrough) {
            EXPECT_EQ(translator.configuration().value()->source.identifier, c.source);
            EXPECT_EQ(translator.configuration().value()->target.identifier, c.target);
        }
    }

    translator.start("en", "en-GB");
    results.clear();
    // Surrounding whitespace is trimmed, and drafts are echoed just like finals.
    translator.submit("  Good morning.\n", kA, false);
    translator.submit("Good morning, all.", kA, true);
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kA, "Good morning.", "Good morning."},
                                                              {kA, "Good morning, all.", "Good morning, all."}}));
    EXPECT_EQ(translator.translatedText().value(), "Good morning, all.");
    EXPECT_TRUE(translator.queue().empty());
}

TEST_F(CaptionTranslatorTest, IgnoresBlankTextAndAnythingOutsideARun) {
    // Captions before start, blank text, and captions after stop reach neither the queue, the
    // session, the results nor the failures.
    translator.submit("Too early.", kA, true);
    startPrepared();
    translator.submit(" \n\t ", kA, true);
    EXPECT_TRUE(translator.queue().empty());
    translator.stop();
    translator.submit("Too late.", kB, true);
    queue.runUntilIdle();
    EXPECT_TRUE(translator.queue().empty());
    EXPECT_TRUE(session->translatedTexts.empty());
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(CaptionTranslatorTest, DraftsOfOneUtteranceCoalesceWhileATranslationIsInFlight) {
    startPrepared();
    submit("Hel", kA, false);
    ASSERT_TRUE(session->hasPending());
    EXPECT_EQ(session->pendingText(), "Hel");

    translator.submit("Hello", kA, false);
    translator.submit("Hello th", kA, false);
    translator.submit("Hello there", kA, false);
    // While "Hel" is in flight, each newer draft of kA replaces the queued one, so only "Hello
    // there" waits.
    EXPECT_EQ(queuedTexts(), std::vector<std::string>{"Hello there"});

    answer("Hel");  // "Hel" is not a whole-word beginning of "Hello there": dropped
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(session->pendingText(), "Hello there");
    // The answer is trimmed before it is published.
    answer(" Hola \n");
    EXPECT_EQ(session->translatedTexts, (std::vector<std::string>{"Hel", "Hello there"}));
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kA, "Hello there", "Hola"}}));
    EXPECT_EQ(translator.translatedText().value(), "Hola");
    EXPECT_FALSE(session->hasPending());
}

TEST_F(CaptionTranslatorTest, TranslationOfADraftThatTheNewerDraftExtendsIsStillShown) {
    startPrepared();
    submit("a b", kA, false);
    submit("a b c", kA, false);
    answer("x y");
    // "a b" is a whole-word beginning of "a b c", so its translation is shown while the longer
    // draft stays queued.
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kA, "a b", "x y"}}));
    EXPECT_EQ(queuedTexts(), std::vector<std::string>{"a b c"});  // stays and is translated next
    EXPECT_EQ(session->pendingText(), "a b c");

    // Once the head has become final, a result for an older text is dropped.
    submit("a b c d", kA, true);
    answer("x y z");
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(session->pendingText(), "a b c d");
}

TEST_F(CaptionTranslatorTest, FinalWithTheLastTranslatedTextIsConfirmedWithoutTranslatingAgain) {
    startPrepared();
    submit("Good night", kA, false);
    answer("Buenas noches");
    // The final's text equals the last translated draft, so the stored translation is published
    // again and the session is not asked a second time.
    submit("Good night", kA, true);
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kA, "Good night", "Buenas noches"},
                                                              {kA, "Good night", "Buenas noches"}}));
    EXPECT_EQ(session->translatedTexts, std::vector<std::string>{"Good night"});
    EXPECT_TRUE(translator.queue().empty());
}

TEST_F(CaptionTranslatorTest, QueueKeepsFinalsInOrderAndOnlyTheCurrentDraft) {
    startAndBind();  // still preparing: everything waits in the queue
    translator.submit("First phrase.", kA, true);
    translator.submit("A draft after the final", kA, false);  // ignored: the final is queued
    translator.submit("Second", kB, false);
    translator.submit("Third", kC, false);  // a new utterance drops B's draft
    EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"First phrase.", "Third"}));
    translator.supersede(kC, false);
    EXPECT_EQ(queuedTexts(), std::vector<std::string>{"First phrase."});
    translator.supersede(kA, false);  // a final stays unless withdrawn with it
    EXPECT_EQ(queuedTexts(), std::vector<std::string>{"First phrase."});
    translator.supersede(kA, true);
    EXPECT_TRUE(translator.queue().empty());
}

TEST_F(CaptionTranslatorTest, SixtyFifthCaptionPushesOutTheOldestAndFailsItIfFinal) {
    startAndBind();
    std::vector<Uuid> ids;
    for (int i = 0; i < 65; ++i) {
        ids.push_back(Uuid::random());
        translator.submit("Phrase " + std::to_string(i), ids.back(), true);
    }
    // The queue holds at most 64 captions. The 65th pushes out Phrase 0, and because that caption
    // was final it fails with the keep-up message.
    EXPECT_EQ(translator.queue().size(), 64u);
    EXPECT_EQ(translator.queue().front().text, "Phrase 1");
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{
                            {ids[0], "Phrase 0", "Translation could not keep up with the conversation."}}));
}

TEST_F(CaptionTranslatorTest, StopFailsQueuedFinalsInOrderAndDropsDrafts) {
    startAndBind();
    translator.submit("One.", kA, true);
    translator.submit("Two.", kB, true);
    translator.submit("Three", kC, false);
    const Uuid run = translator.runID().value();
    // Stopping fails queued finals in order, drops the draft, replaces the run id, and clears
    // configuration and status.
    translator.stop();
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{
                            {kA, "One.", "Translation ended before this caption was ready."},
                            {kB, "Two.", "Translation ended before this caption was ready."}}));
    EXPECT_NE(translator.runID().value(), run);
    EXPECT_FALSE(translator.configuration().value());
    EXPECT_FALSE(translator.statusMessage().value());
}

TEST_F(CaptionTranslatorTest, FailedPreparationFailsQueuedAndLaterFinalsAndIgnoresDrafts) {
    startAndBind();
    EXPECT_EQ(translator.statusMessage().value(), "Preparing on-device translation\u2026");
    translator.submit("Queued final.", kA, true);
    translator.submit("Queued draft", kB, false);
    // Preparation fails, so the status prefixes the session's text with "Translation
    // unavailable.".
    session->fail("The English\u2013Spanish pipeline could not start.");
    queue.runUntilIdle();

    const std::string issue = "Translation unavailable. The English\u2013Spanish pipeline could not start.";
    EXPECT_EQ(translator.statusMessage().value(), issue);
    EXPECT_TRUE(translator.hasPreparationFailed());
    EXPECT_TRUE(translator.queue().empty());
    translator.submit("Later draft", kC, false);
    // After a failed preparation, each new final fails at once with the same text, and drafts
    // vanish.
    translator.submit("Later final.", kC, true);
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{{kA, "Queued final.", issue},
                                                                {kC, "Later final.", issue}}));
    EXPECT_TRUE(worker.isFinished());
    EXPECT_TRUE(session->translatedTexts.empty());

    auto drained = drain(false);
    queue.runUntilIdle();
    // Nothing is left to wait for, so the drain returns at time zero.
    EXPECT_EQ(*drained, 0s);
}

TEST_F(CaptionTranslatorTest, ErrorsAndEmptyTranslationsFailFinalsAndTheQueueGoesOn) {
    startPrepared();
    translator.submit("Broken.", kA, true);
    translator.submit("Blank.", kB, true);
    translator.submit("Fine", kC, false);
    queue.runUntilIdle();
    // The pair is installed, so a failed translation is tried once more a
    // second later before the caption fails.
    session->fail("Apertium stopped while translating this caption.");
    queue.advance(1s);
    session->fail("Apertium stopped while translating this caption.");
    queue.runUntilIdle();
    const std::string error = "English \u2192 Spanish: Apertium stopped while translating this caption.";
    EXPECT_EQ(translator.statusMessage().value(), error);
    // A whitespace-only answer fails kB with the empty-translation message, and the queue moves on
    // to kC.
    answer("   ");
    answer("Bien");
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{
                            {kA, "Broken.", error},
                            {kB, "Blank.", "On-device translation returned an empty translation."}}));
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kC, "Fine", "Bien"}}));
    EXPECT_FALSE(translator.statusMessage().value());  // a translation clears the last error
}

TEST_F(CaptionTranslatorTest, PivotedPairSaysSoOncePerRunUntilAnErrorTakesItsPlace) {
    session->pivotLanguage = LocaleLanguage::fromIdentifier("es");
    translator.start("fr", "en");
    worker = spawn(translator.bind(session, translator.runID().value()));
    queue.runUntilIdle();
    session->succeed();
    queue.runUntilIdle();
    // The pivot notice comes from the session's pivotLanguage once preparation succeeds.
    const std::string notice = "Translating French to English through Spanish.";
    EXPECT_EQ(translator.statusMessage().value(), notice);
    submit("Bonjour.", kA, true);
    answer("Hello.");
    EXPECT_EQ(translator.statusMessage().value(), notice);  // a translation leaves the note standing

    submit("Cassé.", kB, true);
    session->fail("Apertium did not answer within 5 seconds.");
    queue.advance(1s);
    session->fail("Apertium did not answer within 5 seconds.");
    queue.runUntilIdle();
    submit("Merci.", kC, true);
    answer("Thank you.");
    // An error replaces the notice, and a later good translation clears the status instead of
    // bringing the notice back.
    EXPECT_FALSE(translator.statusMessage().value());  // said once, not again after the error

    // A new run says it again.
    translator.start("fr", "en");
    worker = spawn(translator.bind(session, translator.runID().value()));
    queue.runUntilIdle();
    session->succeed();
    queue.runUntilIdle();
    EXPECT_EQ(translator.statusMessage().value(), notice);
}

TEST_F(CaptionTranslatorTest, ResultForACaptionWithdrawnInFlightIsDropped) {
    startPrepared();
    submit("Was it German?", kA, true);
    // Withdrawing a final while it is in flight means its answer is thrown away, and the next
    // caption goes to the session.
    translator.supersede(kA, true);
    submit("It was Dutch.", kB, true);
    answer("¿Era alemán?");
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(session->pendingText(), "It was Dutch.");
    answer("Era neerlandés.");
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kB, "It was Dutch.", "Era neerlandés."}}));
}

TEST_F(CaptionTranslatorTest, ErrorTextPrefersTheMostSpecificOfItsThreeTexts) {
    struct Case {
        TranslationError error;
        std::string expected;
    };
    // The four rows fit this order: the second text when it is given, else the third, else the
    // first.
    const Case cases[] = {
        {TranslationError("Plain."), "Plain."},
        {TranslationError("Generic.", "The reason."), "The reason."},
        {TranslationError("Same.", "Same.", "Try again."), "Same."},
        {TranslationError("Generic.", std::nullopt, "Install it."), "Install it."},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptionTranslator::message(std::make_exception_ptr(c.error)), c.expected);
}

// The language-pack wait, driven through the session worker with a session
// whose first translation fails.
class LanguagePackTest : public CaptionTranslatorTest {
protected:
    // The session's first translation fails with a missing-package error, and
    // session->availability decides what the translator does next.
    void startWithMissingPack(TranslationAvailability availability) {
        session->availability = availability;
        startPrepared();
        submit("Where is the station?", kA, true);
        session->fail("The English\u2013Spanish translation package is not installed.");
        queue.runUntilIdle();
    }
    const std::string hint =
        "Install the English\u2013Spanish translation package (apertium-eng-spa), then start captions again.";
};

TEST_F(LanguagePackTest, WaitsFortyFiveSecondsPollingEverySecondThenFailsWithTheHint) {
    startWithMissingPack(TranslationAvailability::supported);
    EXPECT_EQ(translator.statusMessage().value(), "Waiting for English and Spanish. " + hint);
    EXPECT_FALSE(translator.isPrepared());
    // The wait polls once a second. No failure at 44 s; the 45th poll gives up and fails the
    // caption with the install hint. Counting the initial check, that makes 46 status checks.
    queue.advance(44s);
    EXPECT_TRUE(failures.empty());
    queue.advance(1s);
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{{kA, "Where is the station?", hint}}));
    EXPECT_EQ(translator.statusMessage().value(), hint);
    EXPECT_EQ(session->statusChecks, 46);  // once at first, then after each of 45 polls
}

TEST_F(LanguagePackTest, TranslatesAgainOnceThePackageIsInstalled) {
    startWithMissingPack(TranslationAvailability::supported);
    queue.advance(3s);
    session->availability = TranslationAvailability::installed;
    // The fourth poll sees the pair installed: the translator reports itself prepared, clears the
    // status and holds back the retry until the next poll.
    queue.advance(1s);  // the poll that sees it installed
    EXPECT_TRUE(translator.isPrepared());
    EXPECT_FALSE(translator.statusMessage().value());
    EXPECT_FALSE(session->hasPending());
    queue.advance(1s);  // one more poll before the retry
    answer("¿Dónde está la estación?");
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{
                           {kA, "Where is the station?", "¿Dónde está la estación?"}}));
    // The caption was sent twice: once failing and once after the package appeared.
    EXPECT_EQ(session->translatedTexts.size(), 2u);
}

TEST_F(LanguagePackTest, HintNamesBothPackagesOfAChainAndTheChainIsAnnouncedOnceInstalled) {
    session->packages = {"apertium-fr-es", "apertium-eng-spa"};
    startWithMissingPack(TranslationAvailability::supported);
    // Two missing packages are joined with "and" in the hint, and a pair that later resolves
    // through a pivot announces it.
    EXPECT_EQ(translator.statusMessage().value(),
              "Waiting for English and Spanish. Install the English\u2013Spanish translation packages (apertium-fr-es "
              "and apertium-eng-spa), then start captions again.");
    session->availability = TranslationAvailability::installed;
    session->pivotLanguage = LocaleLanguage::fromIdentifier("fr");
    queue.advance(1s);
    EXPECT_EQ(translator.statusMessage().value(), "Translating English to Spanish through French.");
}

TEST_F(LanguagePackTest, UnsupportedPairSaysSo) {
    startWithMissingPack(TranslationAvailability::unsupported);
    // An unsupported pair does not wait; the caption fails at once with a message that also
    // becomes the status.
    const std::string text = "On-device translation cannot translate from English to Spanish on this computer.";
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{{kA, "Where is the station?", text}}));
    EXPECT_EQ(translator.statusMessage().value(), text);
}

TEST_F(CaptionTranslatorTest, DrainReturnsTheMomentTheLastTranslationArrives) {
    startPrepared();
    submit("Last words.", kA, true);
    auto drained = drain(false);
    queue.advance(2s);
    EXPECT_FALSE(*drained);
    answer("Últimas palabras.");
    // The drain returns as soon as the queued final is answered, 2 s after it began.
    EXPECT_EQ(*drained, 2s);
}

TEST_F(CaptionTranslatorTest, DrainGivesUpAfterSixtySecondsOnOneCaption) {
    startPrepared();
    submit("Stuck.", kA, true);
    auto drained = drain(false);
    // The drain stops waiting on one caption after 60 s and leaves a status line saying the
    // translation is still pending.
    queue.advance(59950ms);
    EXPECT_FALSE(*drained);
    queue.advance(50ms);
    EXPECT_EQ(*drained, 60s);
    EXPECT_EQ(translator.statusMessage().value(), "The last translation is still waiting for on-device translation.");
}

TEST_F(CaptionTranslatorTest, DrainWhileSwitchingLanguagesWaitsAtMostOneSecondAndNotForAnUnpreparedSession) {
    startAndBind();
    submit("Not prepared yet.", kA, true);
    // Switching languages does not wait on an unprepared session; a prepared one gets at most one
    // second.
    auto unprepared = drain(true);
    queue.runUntilIdle();
    EXPECT_EQ(*unprepared, 0s);

    session->succeed();
    queue.runUntilIdle();
    auto prepared = drain(true);
    queue.advance(950ms);
    EXPECT_FALSE(*prepared);
    queue.advance(50ms);
    EXPECT_EQ(*prepared, 1s);
}

TEST_F(CaptionTranslatorTest, NewerSessionWorkerReplacesTheOlderOne) {
    startPrepared();
    submit("Hello.", kA, true);  // in flight on the first worker
    auto second = std::make_shared<ScriptedSession>(queue);
    // A second bind for the same run takes over: the in-flight caption is sent to the new session,
    // and the first worker finishes.
    auto replacement = spawn(translator.bind(second, translator.runID().value()));
    second->succeed();
    queue.runUntilIdle();
    EXPECT_EQ(second->pendingText(), "Hello.");
    // The first session's late answer is ignored, so no result appears until the replacement
    // answers.
    answer("stale");  // the first worker's late answer touches nothing
    EXPECT_TRUE(results.empty());
    second->answer("Hola.");
    queue.runUntilIdle();
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kA, "Hello.", "Hola."}}));
    EXPECT_TRUE(worker.isFinished());
    translator.stop();
    queue.runUntilIdle();
    EXPECT_TRUE(replacement.isFinished());
}

// A session worker and a drain may outlive their translator (the router drops
// a channel while both wait): they end without touching it, and the late
// answer publishes nothing.
TEST_F(CaptionTranslatorTest, WorkerAndDrainThatOutliveTheTranslatorEndQuietly) {
    auto doomed = std::make_unique<CaptionTranslator>(queue);
    std::vector<CaptionTranslationResult> published;
    const Subscription observed = doomed->output().subscribe([&](const auto& result) {
        if (result) published.push_back(*result);
    });
    doomed->start("en", "es");
    auto served = spawn(doomed->bind(session, doomed->runID().value()));
    session->succeed();
    doomed->submit("Goodbye.", kA, true);
    queue.runUntilIdle();
    ASSERT_EQ(session->pendingText(), "Goodbye.");
    auto drained = std::make_shared<bool>(false);
    spawn([](Task<void> drain, std::shared_ptr<bool> done) -> Task<void> {
        co_await std::move(drain);
        *done = true;
    }(doomed->finish(false), drained));
    queue.runUntilIdle();
    EXPECT_FALSE(*drained);

    // Destroying the translator ends the pending drain and the worker. The answer that arrives
    // afterwards publishes nothing to the subscriber still held.
    doomed.reset();
    queue.runUntilIdle();
    EXPECT_TRUE(*drained);
    answer("Adiós.");
    EXPECT_TRUE(served.isFinished());
    EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace ondine
