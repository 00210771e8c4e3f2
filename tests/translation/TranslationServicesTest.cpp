/*
 * Checks TranslationServices::supportedTargets against a ScriptedPlatform on a ManualQueue. The
 * fixture sets the platform's languages and pair statuses, spawns the look-up as a task and runs
 * the queue until idle. The result lands in a shared optional, which stays empty while the task is
 * still suspended.
 */
#include "translation/TranslationServices.h"

#include <gtest/gtest.h>

#include "ScriptedPlatform.h"

namespace ondine {
namespace {

using L = CaptionLanguage;
using Targets = std::optional<std::set<CaptionLanguage>>;

class SupportedTargetsTest : public ::testing::Test {
protected:
    SupportedTargetsTest() {
        platform->languages = {"en", "es", "fr", "de", "zh-Hant"};
        platform->pairs = {{"en>es", TranslationAvailability::installed},
                           {"en>fr", TranslationAvailability::supported},
                           {"en>de", TranslationAvailability::unsupported}};
    }
    std::shared_ptr<std::optional<Targets>> lookUp(std::optional<CaptionLanguage> source) {
        auto answer = std::make_shared<std::optional<Targets>>();
        // The coroutine's parameters are copied into its frame, so the arguments outlive the
        // immediately invoked lambda. The handle is kept so a test can cancel the task.
        handle = spawn([](std::shared_ptr<TranslationPlatform> p, std::optional<CaptionLanguage> s,
                          std::shared_ptr<std::optional<Targets>> out) -> Task<void> {
            *out = co_await TranslationServices::supportedTargets(std::move(p), s);
        }(platform, source, answer));
        queue.runUntilIdle();
        return answer;
    }

    ManualQueue queue;
    std::shared_ptr<testing::ScriptedPlatform> platform = std::make_shared<testing::ScriptedPlatform>(queue);
    TaskHandle handle;
};

TEST_F(SupportedTargetsTest, OffersTargetsThatAreInstalledOrInstallable) {
    // For English, installed Spanish and installable French are kept; German, whose pair is
    // unsupported, is dropped.
    EXPECT_EQ(**lookUp(L::english), (std::set<L>{L::spanish, L::french}));
    // Traditional Chinese is no caption language, so it pairs with none.
    EXPECT_EQ(**lookUp(std::nullopt), (std::set<L>{L::english, L::spanish, L::french, L::german}));
    EXPECT_EQ(**lookUp(L::welsh), (std::set<L>{}));
}

TEST_F(SupportedTargetsTest, NoLanguagesMeansUnknownAndCancellationMeansNone) {
    platform->languages.clear();
    // An empty language list yields nullopt, meaning unknown, rather than an empty set.
    EXPECT_EQ(**lookUp(L::english), std::nullopt);

    platform->languages = {"en", "es", "fr"};
    // The first status query now waits on platform->held, which this test never sends, so the
    // look-up stops after one query until it is cancelled.
    platform->holdStatus = true;
    auto answer = lookUp(L::english);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(platform->statusQueries, 1);
    handle.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(**answer, (std::set<L>{}));
    EXPECT_EQ(platform->statusQueries, 1);  // no further pair was asked about
}

}  // namespace
}  // namespace ondine
