// Neural translation on a generated int8 Marian model in OPUS-MT en-de's
// shapes (bench/translation-neural/figures.py makes it and names it in
// ONDINE_NEURAL_BENCH_MODEL): the memory one loaded direction adds, its load
// time, a warm 12-word caption and the cost of one decoder step, on one
// thread; and the same caption through a warm Apertium pipeline for
// comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "translation/ApertiumPipeline.h"
#include "translation/ApertiumService.h"
#include "translation/NeuralTranslationLibrary.h"
#include "translation/NeuralTranslationModel.h"

namespace ondine {
namespace {

using Clock = std::chrono::steady_clock;

// Twelve words, as a spoken phrase of a few seconds.
constexpr const char* kCaption = "We are going to the station tomorrow morning with my little brother.";
// A 12-word English caption becomes about 16 tokens of German, each one
// decoder step, plus one step for the end of the sentence. The generated
// model never ends a sentence by itself, so a budget of exactly 17 tokens
// gives its decode that length.
const NeuralTranslationModel::Budget kCaptionBudget{0, 17};

std::filesystem::path modelFolder() {
    const char* folder = std::getenv("ONDINE_NEURAL_BENCH_MODEL");
    if (!folder) throw std::runtime_error("ONDINE_NEURAL_BENCH_MODEL is not set; run bench/run");
    return folder;
}

std::shared_ptr<NeuralTranslationLibrary> library() {
    static const auto loaded = NeuralTranslationLibrary::load(ONDINE_TRANSLATE_LIBRARY);
    return loaded;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    throw std::runtime_error("no VmRSS in /proc/self/status");
}

// Registered first, so that no other model has come and gone in this
// process yet: the resident memory a loaded direction adds, once it has
// translated (its buffers in use), with ONNX Runtime already loaded.
void residentMemoryOfOneDirection(benchmark::State& state) {
    library();
    for (auto _ : state) {
        const double before = residentMegabytes();
        auto model = NeuralTranslationModel::open(library(), modelFolder(), "", kCaptionBudget);
        model->translate(kCaption);
        state.counters["rss_increase_mb"] = residentMegabytes() - before;
    }
}
BENCHMARK(residentMemoryOfOneDirection)->Iterations(1)->Unit(benchmark::kMillisecond);

void loadDirection(benchmark::State& state) {
    std::vector<double> loads;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto model = NeuralTranslationModel::open(library(), modelFolder(), "");
        loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(loads);
}
BENCHMARK(loadDirection)->Iterations(5)->Unit(benchmark::kMillisecond);

void warmCaption(benchmark::State& state) {
    auto model = NeuralTranslationModel::open(library(), modelFolder(), "", kCaptionBudget);
    for (int i = 0; i < 3; ++i) model->translate(kCaption);
    std::vector<double> captions;
    std::vector<double> steps;
    int stepsPerCaption = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string translation = model->translate(kCaption);
        captions.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        const auto timings = model->lastTimings();
        steps.push_back(timings.decodeMilliseconds / timings.decodeSteps);
        stepsPerCaption = timings.decodeSteps;
        benchmark::DoNotOptimize(translation);
    }
    state.counters["median_ms"] = median(captions);
    state.counters["ms_per_step"] = median(steps);
    state.counters["steps"] = stepsPerCaption;
}
BENCHMARK(warmCaption)->Iterations(50)->Unit(benchmark::kMillisecond);

void warmApertiumCaption(benchmark::State& state) {
    ApertiumPipeline pipeline(ApertiumService::defaultDataDirectory() / "modes" / "eng-spa.mode");
    try {
        pipeline.start();
        for (int i = 0; i < 3; ++i) pipeline.translate(kCaption, std::chrono::seconds(30));
    } catch (const std::exception& error) {
        // Only the comparison is lost (apertium-eng-spa missing, say).
        state.SkipWithError(error.what());
        return;
    }
    std::vector<double> captions;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string translation = pipeline.translate(kCaption, std::chrono::seconds(30));
        captions.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(translation);
    }
    state.counters["median_ms"] = median(captions);
}
BENCHMARK(warmApertiumCaption)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondine
