// Caption latency through a warm Apertium pipeline, against the naive way of
// running a fresh `apertium` process for every caption; and through a session
// whose pair is chained through a pivot language (French → Spanish → English),
// against the direct pipeline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "translation/ApertiumPipeline.h"
#include "translation/ApertiumService.h"
#include "translation/ApertiumSession.h"

namespace ondine {
namespace {

// Twelve words each, as a spoken phrase of a few seconds.
constexpr std::array<const char*, 4> kCaptions{
    "The train to the city leaves from the second platform every morning.",
    "We should finish the report before the meeting with our new clients.",
    "My sister bought a small house near the river last summer, finally.",
    "Please send me the numbers for the budget before Friday afternoon, thanks.",
};

// The same length in French, for the pair that has no English mode of its own.
constexpr std::array<const char*, 4> kFrenchCaptions{
    "Le train pour la ville part du deuxième quai chaque matin, vraiment.",
    "Nous devons finir le rapport avant la réunion avec nos nouveaux clients.",
    "Ma sœur a acheté une maison près de la rivière cet été.",
    "Merci de m'envoyer les chiffres du budget avant vendredi prochain après midi.",
};

using Clock = std::chrono::steady_clock;

// Runs one session call on the loop until it is done, as the application's
// main queue would.
template <class T>
T runOnLoop(LoopQueue& queue, Task<T> task) {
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

Task<bool> prepare(std::shared_ptr<TranslationSession> session) {
    co_await session->prepare();
    co_return true;
}

void reportMedian(benchmark::State& state, std::vector<double>& milliseconds) {
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
}

std::filesystem::path englishSpanishMode() {
    return ApertiumService::defaultDataDirectory() / "modes" / "eng-spa.mode";
}

void warmPipelineCaption(benchmark::State& state) {
    ApertiumPipeline pipeline(englishSpanishMode());
    pipeline.start();
    pipeline.translate("Ready.", std::chrono::seconds(30));  // loaded and warm
    std::vector<double> latencies;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto translation = pipeline.translate(kCaptions[next++ % kCaptions.size()], std::chrono::seconds(30));
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(translation);
    }
    reportMedian(state, latencies);
}
BENCHMARK(warmPipelineCaption)->Iterations(200)->Unit(benchmark::kMillisecond);

// French → Spanish → English the way a pivoted session chains its two warm
// pipelines, timed like the direct pipeline above.
void pivotPipelinesCaption(benchmark::State& state) {
    const auto modes = ApertiumService::defaultDataDirectory() / "modes";
    ApertiumPipeline intoSpanish(modes / "fr-es.mode");
    ApertiumPipeline outOfSpanish(modes / "spa-eng.mode");
    intoSpanish.start();
    outOfSpanish.start();
    for (const char* caption : kFrenchCaptions) {
        outOfSpanish.translate(intoSpanish.translate(caption, std::chrono::seconds(30)), std::chrono::seconds(30));
    }
    std::vector<double> latencies;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto spanish = intoSpanish.translate(kFrenchCaptions[next++ % kFrenchCaptions.size()], std::chrono::seconds(30));
        auto translation = outOfSpanish.translate(spanish, std::chrono::seconds(30));
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(translation);
    }
    reportMedian(state, latencies);
}
BENCHMARK(pivotPipelinesCaption)->Iterations(200)->Unit(benchmark::kMillisecond);

// The same through an ApertiumSession on a loop, as the application runs it:
// its worker thread and the main queue's turns included.
void pivotSessionCaption(benchmark::State& state) {
    LoopQueue queue;
    ApertiumService::Settings settings;
    settings.answerTimeout = std::chrono::seconds(30);
    auto service = std::make_shared<ApertiumService>(queue, settings);
    auto session = service->session(LocaleLanguage::fromIdentifier("fr"), LocaleLanguage::fromIdentifier("en"));
    runOnLoop(queue, prepare(session));
    if (!session->pivot()) throw std::runtime_error("French to English is not pivoted; install apertium-fr-es");
    for (const char* caption : kFrenchCaptions) runOnLoop(queue, session->translate(caption));  // warm
    std::vector<double> latencies;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto translation = runOnLoop(queue, session->translate(kFrenchCaptions[next++ % kFrenchCaptions.size()]));
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(translation);
    }
    reportMedian(state, latencies);
}
BENCHMARK(pivotSessionCaption)->Iterations(200)->Unit(benchmark::kMillisecond);

void freshProcessCaption(benchmark::State& state) {
    const auto input = std::filesystem::temp_directory_path() / "ondine-bench-caption.txt";
    std::vector<double> latencies;
    std::size_t next = 0;
    for (auto _ : state) {
        std::ofstream(input) << kCaptions[next++ % kCaptions.size()] << "\n";
        const auto start = Clock::now();
        FILE* process = ::popen(("apertium -u eng-spa '" + input.string() + "'").c_str(), "r");
        if (!process) throw std::runtime_error("could not run apertium");
        std::string translation;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, process)) translation.append(buffer, n);
        if (::pclose(process) != 0 || translation.empty()) throw std::runtime_error("apertium failed");
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(translation);
    }
    std::filesystem::remove(input);
    reportMedian(state, latencies);
}
BENCHMARK(freshProcessCaption)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondine
