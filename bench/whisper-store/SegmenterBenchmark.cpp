#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "whisper/segmenter/WhisperSegmenter.h"

namespace {

constexpr std::size_t kRate = 16000;

// One hour of speech-like audio: noise bursts of 0.2–14 s at speaking levels
// (some longer than the 10 s maximum utterance), separated by quiet of
// 0.1–3 s with a faint noise floor, so every rule of the segmenter is exercised.
const std::vector<float>& oneHour() {
    static const std::vector<float> samples = [] {
        std::mt19937 random(2024);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::uniform_int_distribution<std::size_t> speech(kRate / 5, 14 * kRate);
        std::uniform_int_distribution<std::size_t> pause(kRate / 10, 3 * kRate);
        std::uniform_real_distribution<float> level(0.02f, 0.3f);
        std::vector<float> out;
        out.reserve(3600 * kRate);
        while (out.size() < 3600 * kRate) {
            const float loud = level(random);
            for (std::size_t i = speech(random); i > 0; --i) {
                // A syllable rhythm of about 4 Hz, so quiet frames also occur inside speech.
                const float envelope = 0.55f + 0.45f * static_cast<float>(std::sin(static_cast<double>(out.size()) * 2.0 * M_PI * 4.0 / kRate));
                out.push_back(loud * envelope * unit(random));
            }
            for (std::size_t i = pause(random); i > 0; --i) out.push_back(0.001f * unit(random));
        }
        out.resize(3600 * kRate);
        return out;
    }();
    return samples;
}

void BM_SegmentOneHourIn10msChunks(benchmark::State& state) {
    const std::vector<float>& audio = oneHour();
    std::size_t clips = 0;
    const ondine::WhisperSegmenter::Emit emit = [&clips](ondine::WhisperClip clip) {
        benchmark::DoNotOptimize(clip.samples.data());
        ++clips;
    };
    for (auto _ : state) {
        ondine::WhisperSegmenter segmenter(ondine::CaptionPerformanceMode::balanced);
        for (std::size_t at = 0; at < audio.size(); at += 160) {
            segmenter.feed(std::span<const float>(audio.data() + at, 160), emit);
        }
        segmenter.finish(emit);
    }
    state.counters["clips_per_hour"] = static_cast<double>(clips) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SegmentOneHourIn10msChunks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
