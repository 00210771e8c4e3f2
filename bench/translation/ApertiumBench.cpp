// Caption latency through a warm Apertium pipeline, against the naive way of
// running a fresh `apertium` process for every caption.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "translation/ApertiumPipeline.h"
#include "translation/ApertiumService.h"

namespace ondine {
namespace {

// Twelve words each, as a spoken phrase of a few seconds.
constexpr std::array<const char*, 4> kCaptions{
    "The train to the city leaves from the second platform every morning.",
    "We should finish the report before the meeting with our new clients.",
    "My sister bought a small house near the river last summer, finally.",
    "Please send me the numbers for the budget before Friday afternoon, thanks.",
};

using Clock = std::chrono::steady_clock;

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
