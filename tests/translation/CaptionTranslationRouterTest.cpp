/*
 * Tests the router that sends captions to one translator channel per source language and merges
 * their results, failures and status lines. The ScriptedPlatform hands out one ScriptedSession per
 * source language, which the test settles by hand with succeed, fail or answer. The fixture
 * records everything the router publishes. TearDown stops the router and requires an empty queue,
 * so no session worker survives a test.
 */
#include "translation/CaptionTranslationRouter.h"

#include <gtest/gtest.h>

#include "ScriptedPlatform.h"

using namespace std::chrono_literals;

namespace ondine {
namespace {

using testing::ScriptedPlatform;
using testing::ScriptedSession;

const Uuid kA = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
const Uuid kB = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
const Uuid kC = *Uuid::parse("00000000-0000-4000-8000-00000000000C");

class CaptionTranslationRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        subscriptions_.push_back(router.results().subscribe([this](const auto& r) { results.push_back(r); }));
        subscriptions_.push_back(router.failures().subscribe([this](const auto& f) { failures.push_back(f); }));
        subscriptions_.push_back(router.messages().subscribe([this](const auto& m) { messages.push_back(m); }));
        // Drops whatever was recorded while subscribing, so each test sees only the status lines
        // its own calls cause.
        messages.clear();
    }
    void TearDown() override {
        router.stop();
        queue.runUntilIdle();
        // Stop then drain the queue: a pending task left afterwards means a session worker or
        // drain never ended.
        EXPECT_FALSE(queue.hasPending());  // every session worker has ended
    }

    std::vector<std::string> queued(const std::string& source) const {
        std::vector<std::string> texts;
        // at() throws when no channel exists for that language, so a wrong language fails the test
        // instead of reading empty.
        for (const auto& caption : router.channels().at(source)->queue()) texts.push_back(caption.text);
        return texts;
    }
    ScriptedSession& session(const std::string& source) { return *platform->sessions.at(source); }
    // Completes that language's session preparation and runs the queue so its channel can start
    // translating.
    void prepare(const std::string& source) {
        session(source).succeed();
        queue.runUntilIdle();
    }

    ManualQueue queue;
    std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>(queue);
    CaptionTranslationRouter router{queue, platform};
    std::vector<CaptionTranslationResult> results;
    std::vector<CaptionTranslationFailure> failures;
    std::vector<std::optional<std::string>> messages;

private:
    std::vector<Subscription> subscriptions_;
};

TEST_F(CaptionTranslationRouterTest, DropsCaptionsWithoutATargetOrASource) {
    router.submit("Hallo", kA, true, "de");
    EXPECT_TRUE(router.channels().empty());
    // Before start, and after start with neither a fixed source nor a caption language, captions
    // are dropped and no channel is created.
    router.start(std::nullopt, "fr");
    EXPECT_TRUE(router.channels().empty());  // channels appear as languages are seen
    router.submit("Hallo", kA, true);
    EXPECT_TRUE(router.channels().empty());
}

TEST_F(CaptionTranslationRouterTest, FixedSourceChannelPreparesAtStartAndTakesEveryCaption) {
    router.start("en", "fr");
    ASSERT_EQ(router.channels().size(), 1u);
    EXPECT_EQ(messages.back(), "Preparing on-device translation\u2026");
    // A fixed source makes its channel at start, and a caption tagged German still lands in the
    // English channel.
    router.submit("Good morning", kA, false, "de");
    EXPECT_EQ(router.channels().size(), 1u);
    EXPECT_EQ(queued("en"), std::vector<std::string>{"Good morning"});
}

TEST_F(CaptionTranslationRouterTest, UtteranceThatChangesLanguageLeavesItsOldChannelEntirely) {
    router.start(std::nullopt, "fr");
    router.submit("Ik ben", kA, false, "de");
    router.submit("Ik ben hier.", kA, true, "de");
    EXPECT_EQ(queued("de"), std::vector<std::string>{"Ik ben hier."});
    // The same utterance id arriving as Dutch removes every trace of it from the German channel,
    // final included.
    router.submit("Ik ben hier.", kA, true, "nl");
    EXPECT_TRUE(queued("de").empty());  // the queued final went too
    EXPECT_EQ(queued("nl"), std::vector<std::string>{"Ik ben hier."});
}

TEST_F(CaptionTranslationRouterTest, NewUtteranceWithdrawsOnlyThePreviousDraft) {
    router.start(std::nullopt, "fr");
    router.submit("Erster Satz.", kA, true, "de");
    router.submit("Zweiter", kB, false, "de");
    EXPECT_EQ(queued("de"), (std::vector<std::string>{"Erster Satz.", "Zweiter"}));
    router.submit("Derde", kC, false, "nl");  // B's draft is withdrawn from the German channel
    EXPECT_EQ(queued("de"), std::vector<std::string>{"Erster Satz."});
    EXPECT_EQ(queued("nl"), std::vector<std::string>{"Derde"});
}

TEST_F(CaptionTranslationRouterTest, StatusShowsTheLatestCaptionsChannelFirst) {
    router.start(std::nullopt, "fr");
    router.submit("Hallo.", kA, true, "de");
    prepare("de");
    EXPECT_EQ(messages.back(), std::nullopt);
    // German fails twice (the pair counts as installed, so once more after a second).
    session("de").fail("boom");
    // The one-second wait lets the retry run; only the second failure becomes the channel's status
    // line.
    queue.advance(1s);
    session("de").fail("boom");
    queue.runUntilIdle();
    const std::string german = "German \u2192 French: boom";
    EXPECT_EQ(messages.back(), german);

    router.submit("Hoi.", kB, true, "nl");
    EXPECT_EQ(messages.back(), "Preparing on-device translation\u2026");  // the latest caption's channel
    prepare("nl");
    EXPECT_EQ(messages.back(), german);  // Dutch has none now: the other channel's line

    router.submit("Tschüss.", kC, true, "de");
    queue.runUntilIdle();
    session("de").answer("Au revoir.");
    queue.runUntilIdle();
    EXPECT_EQ(messages.back(), std::nullopt);  // both cleared
}

TEST_F(CaptionTranslationRouterTest, MergesEveryChannelsResultsAndFailures) {
    router.start(std::nullopt, "en");
    // English to English needs no session, so kA comes back at once with its text as the
    // translation.
    router.submit("Good evening.", kA, true, "en");  // already English: echoed
    router.submit("Guten Abend.", kB, true, "de");
    prepare("de");
    session("de").answer("Good evening.");
    queue.runUntilIdle();
    router.submit("Noch etwas.", kC, true, "de");
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{kA, "Good evening.", "Good evening."},
                                                              {kB, "Guten Abend.", "Good evening."}}));
    // Stopping fails kC's queued final, removes every channel and clears the merged status.
    router.stop();
    EXPECT_EQ(failures, (std::vector<CaptionTranslationFailure>{
                            {kC, "Noch etwas.", "Translation ended before this caption was ready."}}));
    EXPECT_TRUE(router.channels().empty());
    EXPECT_EQ(router.messages().value(), std::nullopt);
}

TEST_F(CaptionTranslationRouterTest, DrainsEveryChannelAtTheSameTime) {
    router.start(std::nullopt, "fr");
    router.submit("Eins.", kA, true, "de");
    router.submit("Een.", kB, true, "nl");
    prepare("de");
    prepare("nl");
    auto returnedAt = std::make_shared<std::optional<Duration>>();
    spawn([](CaptionTranslationRouter& r, MainQueue& q, std::shared_ptr<std::optional<Duration>> at) -> Task<void> {
        co_await r.finish(false);
        *at = q.now();
    }(router, queue, returnedAt));
    // finish waits on all channels together. German is answered at 2 s, and Dutch never answers
    // and gives up at its own 60 s limit. The return at 60 s, not 62 s, shows the waits overlap.
    queue.advance(2s);
    session("de").answer("Un.");
    queue.advance(57s);
    EXPECT_FALSE(*returnedAt);
    queue.advance(1s);
    EXPECT_EQ(*returnedAt, 60s);  // the Dutch channel stalled 60 s; German had drained at 2 s
}

}  // namespace
}  // namespace ondine
