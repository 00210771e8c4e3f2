// Real Apertium pipelines (apertium and apertium-eng-spa), driven the way
// the application drives them: from a main queue, the work on the session's
// own worker thread.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/TemporaryFolder.h"
#include "translation/ApertiumService.h"
#include "translation/ApertiumSession.h"
#include "translation/CaptionTranslationRouter.h"
#include "translation/TranslationError.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace ondine {
namespace {

// Runs a task on a real loop queue until it finishes and gives its result.
template <class T>
T run(LoopQueue& queue, Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    spawn([](Task<T> t, std::optional<T>& out, std::exception_ptr& failure, LoopQueue& q) -> Task<void> {
        try {
            out.emplace(co_await std::move(t));
        } catch (...) {
            failure = std::current_exception();
        }
        q.quit();
    }(std::move(task), result, error, queue));
    queue.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

Task<bool> prepared(std::shared_ptr<TranslationSession> session) {
    co_await session->prepare();
    co_return true;
}

std::string errorOf(LoopQueue& queue, Task<std::string> task) {
    try {
        run(queue, std::move(task));
    } catch (const TranslationError& error) {
        return error.what();
    }
    return "no error";
}

LocaleLanguage language(std::string_view identifier) { return LocaleLanguage::fromIdentifier(identifier); }

class ApertiumComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ApertiumService::isInstalled()) << "scripts/setup installs apertium and apertium-eng-spa";
        service = ApertiumService::system(queue);
    }
    std::shared_ptr<ApertiumSession> session(std::string_view source, std::string_view target) {
        return std::static_pointer_cast<ApertiumSession>(service->session(language(source), language(target)));
    }

    LoopQueue queue;
    std::shared_ptr<ApertiumService> service;
};

TEST_F(ApertiumComponentTest, TranslatesEnglishToSpanishAndBack) {
    auto english = session("en", "es");
    EXPECT_TRUE(run(queue, prepared(english)));
    EXPECT_EQ(run(queue, english->translate("The cat is black.")), "El gato es negro.");
    EXPECT_EQ(run(queue, english->status()), TranslationAvailability::installed);

    auto spanish = session("es", "en");
    EXPECT_EQ(run(queue, spanish->translate("El gato es negro.")), "The cat is black.");
}

TEST_F(ApertiumComponentTest, OnePipelineServesCaptionAfterCaptionEachWithItsOwnAnswer) {
    auto english = session("en", "es");
    run(queue, prepared(english));
    const pid_t pipeline = english->pipelineProcessGroup();
    ASSERT_GT(pipeline, 0);
    const std::pair<std::string, std::string> pairs[] = {
        {"The house.", "La casa."}, {"The dog.", "El perro."}, {"Thank you.", "Gracias."}};
    for (int round = 0; round < 10; ++round) {
        for (const auto& [caption, expected] : pairs) EXPECT_EQ(run(queue, english->translate(caption)), expected);
    }
    EXPECT_EQ(english->pipelineProcessGroup(), pipeline);
}

TEST_F(ApertiumComponentTest, KilledPipelineIsRestartedAndTheCaptionTranslated) {
    auto english = session("en", "es");
    run(queue, prepared(english));
    const pid_t pipeline = english->pipelineProcessGroup();
    ASSERT_EQ(::kill(-pipeline, SIGKILL), 0);
    EXPECT_EQ(run(queue, english->translate("The dog.")), "El perro.");
    EXPECT_GT(english->pipelineProcessGroup(), 0);
    EXPECT_NE(english->pipelineProcessGroup(), pipeline);
}

TEST_F(ApertiumComponentTest, ReservedCharactersAndNulNeitherBreakTheirCaptionNorTheNext) {
    auto english = session("en", "es");
    const std::string hostile = "The cat\0 ^ $ / @ [ ] \\ * # { } < > | + ^cat<n>$ [[x]]"s;
    const std::string translated = run(queue, english->translate(hostile));
    EXPECT_EQ(translated.find('\0'), std::string::npos);
    EXPECT_NE(translated.find("gato"), std::string::npos) << translated;
    for (char reserved : std::string("^$/@[]\\*#{}<>|+")) {
        EXPECT_NE(translated.find(reserved), std::string::npos) << "lost " << reserved << " in " << translated;
    }
    EXPECT_EQ(run(queue, english->translate("The dog.")), "El perro.");
    EXPECT_EQ(run(queue, english->translate("\0"s)), "");
    EXPECT_EQ(run(queue, english->translate("Thank you.")), "Gracias.");
}

TEST_F(ApertiumComponentTest, MissingPairReportsItselfWithoutStartingAnything) {
    auto welsh = session("en", "cy");
    EXPECT_TRUE(run(queue, prepared(welsh)));  // nothing to prepare until the package is there
    EXPECT_EQ(run(queue, welsh->status()), TranslationAvailability::unsupported);
    EXPECT_EQ(errorOf(queue, welsh->translate("Hello.")), "The English\u2013Welsh translation package is not installed.");
    EXPECT_EQ(welsh->pipelineProcessGroup(), -1);
}

// Pipelines that misbehave, as modes of a data folder of our own whose
// commands are small shell scripts.
class MisbehavingPipelineTest : public ::testing::Test {
protected:
    void install(std::string_view mode, std::string_view script) {
        const auto file = folder_.path() / (std::string(mode) + ".sh");
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(folder_.path() / "modes");
        std::ofstream(folder_.path() / "modes" / (std::string(mode) + ".mode")) << file.string() << "\n";
    }
    std::shared_ptr<ApertiumSession> session(std::string_view source, std::string_view target) {
        service_ = std::make_shared<ApertiumService>(queue, ApertiumService::Settings{folder_.path(), 300ms});
        return std::static_pointer_cast<ApertiumSession>(service_->session(language(source), language(target)));
    }

    LoopQueue queue;

private:
    TemporaryFolder folder_;
    std::shared_ptr<ApertiumService> service_;
};

TEST_F(MisbehavingPipelineTest, SilentPipelineIsKilledAndReported) {
    install("eng-fra", "cat > /dev/null");  // reads every caption, answers none
    auto silent = session("en", "fr");
    EXPECT_EQ(errorOf(queue, silent->translate("Hello.")), "Apertium did not answer within 1 second.");
    EXPECT_EQ(silent->pipelineProcessGroup(), -1);
    try {
        run(queue, prepared(silent));
        ADD_FAILURE() << "prepared a pipeline that never answers";
    } catch (const TranslationError& error) {
        EXPECT_STREQ(error.what(), "Apertium could not start its English\u2013French translation.");
    }
}

TEST_F(MisbehavingPipelineTest, PipelineThatKeepsDyingIsRestartedOnceThenReported) {
    install("eng-fra", "exit 0");
    auto dying = session("en", "fr");
    EXPECT_EQ(errorOf(queue, dying->translate("Hello.")), "Apertium stopped while translating this caption.");
}

TEST_F(ApertiumComponentTest, RouterTranslatesCaptionsThroughApertium) {
    CaptionTranslationRouter router(queue, service);
    std::vector<CaptionTranslationResult> results;
    auto subscription = router.results().subscribe([&](const CaptionTranslationResult& result) {
        results.push_back(result);
        if (result.original == "The dog.") queue.quit();
    });
    router.start("en", "es");
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    router.submit("The cat is black.", first, true);
    router.submit("The dog.", second, true);
    queue.run();
    EXPECT_EQ(results, (std::vector<CaptionTranslationResult>{{first, "The cat is black.", "El gato es negro."},
                                                              {second, "The dog.", "El perro."}}));
    router.stop();
    // Let the cancelled session workers end, closing their pipelines.
    queue.post([&] { queue.quit(); });
    queue.run();
}

}  // namespace
}  // namespace ondine
