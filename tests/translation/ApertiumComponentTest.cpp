// Real Apertium pipelines (apertium, apertium-eng-spa and apertium-fr-es), driven the way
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
    // The task's value, or the exception it ended with; exactly one of the two is set once the
    // queue stops.
    std::optional<T> result;
    std::exception_ptr error;
    // The wrapper coroutine takes everything by parameter rather than capture, so that the
    // references outlive the lambda object it is spawned from.
    spawn([](Task<T> t, std::optional<T>& out, std::exception_ptr& failure, LoopQueue& q) -> Task<void> {
        try {
            out.emplace(co_await std::move(t));
        } catch (...) {
            failure = std::current_exception();
        }
        // Quitting from inside the task lets `queue.run()` below return; the same queue can then
        // run again for the next call.
        q.quit();
    }(std::move(task), result, error, queue));
    queue.run();
    // A failure is rethrown on the caller's thread, so tests can catch `TranslationError`
    // directly.
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Turns `prepare()`'s `Task<void>` into a value-bearing task, because `run` keeps its result in a
// `std::optional<T>` and `std::optional<void>` is ill-formed.
Task<bool> prepared(std::shared_ptr<TranslationSession> session) {
    co_await session->prepare();
    co_return true;
}

// Only `TranslationError` becomes its message; a successful translation gives "no error", and any
// other exception propagates.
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
        // An assertion in SetUp ends the test here, so no case runs against a system without the
        // packages.
        ASSERT_TRUE(ApertiumService::isInstalled())
            << "scripts/setup installs apertium, apertium-eng-spa and apertium-fr-es";
        service = ApertiumService::system(queue);
    }
    std::shared_ptr<ApertiumSession> session(std::string_view source, std::string_view target) {
        // The cast gives access to `pipelineProcessGroups()` and `pivot()`, which only the
        // concrete session offers.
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
    // One process-group id per running pipeline; a direct pair has exactly one.
    const auto pipeline = english->pipelineProcessGroups();
    ASSERT_EQ(pipeline.size(), 1u);
    ASSERT_GT(pipeline[0], 0);
    const std::pair<std::string, std::string> pairs[] = {
        {"The house.", "La casa."}, {"The dog.", "El perro."}, {"Thank you.", "Gracias."}};
    for (int round = 0; round < 10; ++round) {
        for (const auto& [caption, expected] : pairs) EXPECT_EQ(run(queue, english->translate(caption)), expected);
    }
    // The same group id after thirty translations shows that the pipeline is reused, not restarted
    // per caption.
    EXPECT_EQ(english->pipelineProcessGroups(), pipeline);
}

TEST_F(ApertiumComponentTest, KilledPipelineIsRestartedAndTheCaptionTranslated) {
    auto english = session("en", "es");
    run(queue, prepared(english));
    const pid_t pipeline = english->pipelineProcessGroups().at(0);
    // A negative pid sends the signal to the whole process group, killing every stage of the
    // pipeline at once.
    ASSERT_EQ(::kill(-pipeline, SIGKILL), 0);
    // The next translation notices the dead pipeline, starts a new one with a new group id and
    // still answers.
    EXPECT_EQ(run(queue, english->translate("The dog.")), "El perro.");
    EXPECT_GT(english->pipelineProcessGroups().at(0), 0);
    EXPECT_NE(english->pipelineProcessGroups().at(0), pipeline);
}

TEST_F(ApertiumComponentTest, ReservedCharactersAndNulNeitherBreakTheirCaptionNorTheNext) {
    auto english = session("en", "es");
    // The `s` literal keeps the embedded NUL; a plain `const char*` would end the string at it.
    const std::string hostile = "The cat\0 ^ $ / @ [ ] \\ * # { } < > | + ^cat<n>$ [[x]]"s;
    const std::string translated = run(queue, english->translate(hostile));
    EXPECT_EQ(translated.find('\0'), std::string::npos);
    EXPECT_NE(translated.find("gato"), std::string::npos) << translated;
    // The literal holds no NUL, so the loop visits each reserved character once and expects each
    // to survive translation.
    for (char reserved : std::string("^$/@[]\\*#{}<>|+")) {
        EXPECT_NE(translated.find(reserved), std::string::npos) << "lost " << reserved << " in " << translated;
    }
    EXPECT_EQ(run(queue, english->translate("The dog.")), "El perro.");
    // A caption holding only NUL translates to the empty string, and the following caption still
    // works.
    EXPECT_EQ(run(queue, english->translate("\0"s)), "");
    EXPECT_EQ(run(queue, english->translate("Thank you.")), "Gracias.");
}

TEST_F(ApertiumComponentTest, MissingPairReportsItselfWithoutStartingAnything) {
    auto welsh = session("en", "cy");
    // Preparing succeeds without starting any process, and the error only comes with the first
    // translation.
    EXPECT_TRUE(run(queue, prepared(welsh)));  // nothing to prepare until the package is there
    EXPECT_EQ(run(queue, welsh->status()), TranslationAvailability::unsupported);
    EXPECT_EQ(errorOf(queue, welsh->translate("Hello.")), "The English\u2013Welsh translation package is not installed.");
    EXPECT_TRUE(welsh->pipelineProcessGroups().empty());
}

// French has no English pair in Debian: it goes through Spanish, fr-es then
// spa-eng, one pipeline each.
TEST_F(ApertiumComponentTest, TranslatesFrenchToEnglishThroughSpanish) {
    auto french = session("fr", "en");
    EXPECT_TRUE(run(queue, prepared(french)));
    ASSERT_TRUE(french->pivot());
    EXPECT_EQ(french->pivot()->identifier, "es");
    // One group per leg: index 0 is French to Spanish and index 1 is Spanish to English.
    const auto legs = french->pipelineProcessGroups();
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_GT(legs[0], 0);
    EXPECT_GT(legs[1], 0);
    EXPECT_EQ(run(queue, french->translate("Le chat noir mange une pomme rouge dans la maison.")),
              "The black cat eats a red apple in the house.");
    EXPECT_EQ(run(queue, french->translate("Merci beaucoup.")), "Thank you very much.");
    EXPECT_EQ(run(queue, french->status()), TranslationAvailability::installed);
    EXPECT_EQ(french->pipelineProcessGroups(), legs);  // both stay warm
}

TEST_F(ApertiumComponentTest, KilledLegIsRestartedAndTheCaptionTranslated) {
    auto french = session("fr", "en");
    run(queue, prepared(french));
    // Each leg in turn is killed; `1 - killed` indexes the other leg, whose group must stay
    // unchanged.
    for (const std::size_t killed : {0u, 1u}) {
        SCOPED_TRACE("leg " + std::to_string(killed));
        const auto before = french->pipelineProcessGroups();
        ASSERT_EQ(::kill(-before.at(killed), SIGKILL), 0);
        EXPECT_EQ(run(queue, french->translate("Merci beaucoup.")), "Thank you very much.");
        const auto after = french->pipelineProcessGroups();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_GT(after[killed], 0);
        EXPECT_NE(after[killed], before[killed]);
        EXPECT_EQ(after[1 - killed], before[1 - killed]);  // the living leg is kept
    }
}

TEST_F(ApertiumComponentTest, ReservedCharactersAndNulKeepTheirFramingThroughBothLegs) {
    auto french = session("fr", "en");
    const std::string hostile = "Le chat\0 ^ $ / @ [ ] \\ * # { } < > | + ^chat<n>$ [[x]]"s;
    const std::string translated = run(queue, french->translate(hostile));
    EXPECT_EQ(translated.find('\0'), std::string::npos);
    EXPECT_NE(translated.find("cat"), std::string::npos) << translated;
    for (char reserved : std::string("^$/@[]\\*#{}<>|+")) {
        EXPECT_NE(translated.find(reserved), std::string::npos) << "lost " << reserved << " in " << translated;
    }
    EXPECT_EQ(run(queue, french->translate("Merci beaucoup.")), "Thank you very much.");
    EXPECT_EQ(run(queue, french->translate("\0"s)), "");
    EXPECT_EQ(run(queue, french->translate("Le chien.")), "The dog.");
}

// With apertium-eng-spa and apertium-fr-es installed, as scripts/setup does.
TEST_F(ApertiumComponentTest, PairWithoutARouteSaysWhichPackagesWouldMakeOne) {
    struct Case {
        std::string_view source, target;
        TranslationAvailability availability;
        std::vector<std::string> packages;
    };
    // A route one package away counts as `supported` and names that package; a language with no
    // route at all is `unsupported` with no packages.
    for (const Case& c : {Case{"pt", "en", TranslationAvailability::supported, {"apertium-es-pt"}},
                          Case{"fr", "it", TranslationAvailability::supported, {"apertium-spa-ita"}},
                          Case{"ja", "en", TranslationAvailability::unsupported, {}}}) {
        SCOPED_TRACE(std::string(c.source) + " → " + std::string(c.target));
        auto pair = session(c.source, c.target);
        EXPECT_EQ(run(queue, pair->status()), c.availability);
        EXPECT_EQ(service->packagesToInstall(language(c.source), language(c.target)), c.packages);
        // `packageNames()` is only compared when some package would make a route.
        if (!c.packages.empty()) {
            EXPECT_EQ(pair->packageNames(), c.packages);
        }
        // Neither a supported nor an unsupported pair starts a pipeline when prepared.
        EXPECT_TRUE(run(queue, prepared(pair)));  // nothing to start
        EXPECT_TRUE(pair->pipelineProcessGroups().empty());
    }
}

// Pipelines that misbehave, as modes of a data folder of our own whose
// commands are small shell scripts.
class MisbehavingPipelineTest : public ::testing::Test {
protected:
    // A real mode of the system's Apertium, in our folder.
    void copy(std::string_view mode) {
        // Copies a real mode file unchanged, so its commands still run the system's installed
        // pipeline.
        std::filesystem::create_directories(folder_.path() / "modes");
        const auto name = std::string(mode) + ".mode";
        std::filesystem::copy_file(ApertiumService::defaultDataDirectory() / "modes" / name,
                                   folder_.path() / "modes" / name);
    }
    std::filesystem::path path(std::string_view name) const { return folder_.path() / name; }
    // Writes an executable shell script and a mode file whose only line is that script's path, so
    // the pair's pipeline is the script itself.
    void install(std::string_view mode, std::string_view script) {
        const auto file = folder_.path() / (std::string(mode) + ".sh");
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(folder_.path() / "modes");
        std::ofstream(folder_.path() / "modes" / (std::string(mode) + ".mode")) << file.string() << "\n";
    }
    std::shared_ptr<ApertiumSession> session(std::string_view source, std::string_view target,
                                             std::chrono::milliseconds timeout = 300ms) {
        // Each call builds a new service over the folder and replaces the previous one. Modes
        // installed before the call are seen, and the default 300 ms timeout keeps the failing
        // cases quick.
        service_ = std::make_shared<ApertiumService>(queue, ApertiumService::Settings{folder_.path(), timeout});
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
    // After the silent pipeline is killed, its slot stays with -1 in place of a group id.
    EXPECT_EQ(silent->pipelineProcessGroups(), std::vector<pid_t>{-1});
    try {
        // Preparing starts the script again; it still never answers, so starting is reported as
        // failed.
        run(queue, prepared(silent));
        ADD_FAILURE() << "prepared a pipeline that never answers";
    } catch (const TranslationError& error) {
        EXPECT_STREQ(error.what(), "Apertium could not start its English\u2013French translation.");
    }
}

TEST_F(MisbehavingPipelineTest, PipelineThatKeepsDyingIsRestartedOnceThenReported) {
    // The script exits at once, so every start dies before it answers a caption.
    install("eng-fra", "exit 0");
    auto dying = session("en", "fr");
    EXPECT_EQ(errorOf(queue, dying->translate("Hello.")), "Apertium stopped while translating this caption.");
}

TEST_F(MisbehavingPipelineTest, DirectPairIsUsedWhenAPivotedOneExistsToo) {
    copy("fr-es");
    copy("spa-eng");
    // The first session only has the two pivot legs, which are real pipelines and need the longer
    // timeout.
    auto pivoted = session("fr", "en", 20s);  // real pipelines take their time to load
    EXPECT_EQ(run(queue, pivoted->translate("Merci beaucoup.")), "Thank you very much.");
    EXPECT_TRUE(pivoted->pivot());

    // A new session after this install finds the direct fra-eng mode and uses it instead of the
    // pivot; its `cat` echoes the caption.
    install("fra-eng", "cat");  // a direct pair that answers with the caption itself
    auto direct = session("fr", "en");
    EXPECT_TRUE(run(queue, prepared(direct)));
    EXPECT_FALSE(direct->pivot());
    EXPECT_EQ(direct->pipelineProcessGroups().size(), 1u);
    EXPECT_EQ(run(queue, direct->translate("Merci beaucoup.")), "Merci beaucoup.");
}

TEST_F(MisbehavingPipelineTest, LegThatDiesOrFallsSilentIsReportedAsForADirectPair) {
    struct Case {
        std::string_view intoSpanish, outOfSpanish;
        std::string error;
    };
    // Each start of a dying leg leaves a line in the file "starts".
    const std::string dies = "echo started >> '" + path("starts").string() + "'; exit 0";
    for (const Case& c : {Case{dies, "cat", "Apertium stopped while translating this caption."},
                          Case{"cat", dies, "Apertium stopped while translating this caption."},
                          Case{"cat", "cat > /dev/null", "Apertium did not answer within 1 second."}}) {
        SCOPED_TRACE(std::string(c.intoSpanish) + " | " + std::string(c.outOfSpanish));
        // Removed before each case so that the line count belongs to this case alone.
        std::filesystem::remove(path("starts"));
        install("fra-spa", c.intoSpanish);
        install("spa-eng", c.outOfSpanish);
        auto pivoted = session("fr", "en");
        EXPECT_EQ(errorOf(queue, pivoted->translate("Bonjour.")), c.error);
        if (c.error.starts_with("Apertium stopped")) {
            std::ifstream starts(path("starts"));
            std::string all((std::istreambuf_iterator<char>(starts)), std::istreambuf_iterator<char>());
            // Two lines mean the dying leg was started once, restarted once, and then reported.
            EXPECT_EQ(all, "started\nstarted\n");  // restarted once, then reported
        }
    }
    install("fra-spa", "cat");
    install("spa-eng", "cat");
    auto passing = session("fr", "en");
    // Two `cat` legs pass the caption through unchanged, reserved characters included.
    EXPECT_EQ(run(queue, passing->translate("Bonjour ^ [x].")), "Bonjour ^ [x].");  // through both, framing intact
}

TEST_F(ApertiumComponentTest, RouterTranslatesCaptionsThroughApertium) {
    CaptionTranslationRouter router(queue, service);
    std::vector<CaptionTranslationResult> results;
    auto subscription = router.results().subscribe([&](const CaptionTranslationResult& result) {
        results.push_back(result);
        // The second caption's result ends the loop; results arrive in the order the captions were
        // submitted.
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
    // Stopping cancels the router's session workers; the posted quit runs only after the work
    // already queued ahead of it.
    router.stop();
    // Let the cancelled session workers end, closing their pipelines.
    queue.post([&] { queue.quit(); });
    queue.run();
}

}  // namespace
}  // namespace ondine
