// The bridge on a model of Whisper Base's dimensions with random weights (made
// by tools/whisper-model; bench/run passes its path in ONDINE_WHISPER_BENCH_MODEL).
// Random weights give random tokens: partial decodes run into their token
// budget and final decodes run to whisper.cpp's length limit, so decode times
// here are the longest the budgets allow, not those of real speech.

#include "whisper/bridge/BridgeDiagnostics.h"
#include "whisper/bridge/OndWhisper.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include "BenchWhisperModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kClipSamples = 48000; // 3 s at 16 kHz

std::vector<float> voiceLike(int count) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> samples(static_cast<std::size_t>(count));
    double phase = 0.0;
    for (int i = 0; i < count; ++i) {
        phase += 2.0 * std::numbers::pi * 120.0 * (1.0 + 0.2 * std::sin(i * 0.0007)) / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(i * 0.0012);
        samples[static_cast<std::size_t>(i)] = static_cast<float>(
            0.3 * envelope * (std::sin(phase) + 0.5 * std::sin(3 * phase) + 0.25 * std::sin(5 * phase)) +
            0.02 * noise(random));
    }
    return samples;
}

const std::vector<float> &clip() {
    static const std::vector<float> samples = voiceLike(kClipSamples);
    return samples;
}

// Spanish speech captioned in English: prepare runs the language check.
ond_whisper_clip_params spanishToEnglish(bool finalClip) {
    ond_whisper_clip_params params = ond_whisper_clip_default_params();
    params.language = "es";
    params.target = "en";
    params.final_clip = finalClip;
    return params;
}

// One open model for the whole run, as the engine keeps it between clips.
OndWhisper *model() {
    static OndWhisper *w = ondine::bench::whisperModelPath() != nullptr
                               ? ond_whisper_open(ondine::bench::whisperModelPath(), false)
                               : nullptr;
    return w;
}

bool haveModel(benchmark::State &state) {
    if (model() == nullptr) {
        state.SkipWithError("ONDINE_WHISPER_BENCH_MODEL does not name a model that opens; run bench/run");
        return false;
    }
    return true;
}

// Prepare (with the language check that a spoken language other than the
// target needs), transcription, then the English translation: the work of a
// phrase whose captions go out in English.
void transcriptionAndEnglish(benchmark::State &state, bool reuse, bool finalClip) {
    if (!haveModel(state)) {
        return;
    }
    OndWhisper *w = model();
    ondine::setEncoderReuse(w, reuse);
    const int runsBefore = ondine::encoderRuns(w);
    for (auto _ : state) {
        if (ond_whisper_prepare_stream(w, clip().data(), kClipSamples, spanishToEnglish(finalClip)) != 0 ||
            ond_whisper_decode_source(w) != 0 || ond_whisper_translate_english(w) != 0) {
            state.SkipWithError("a decode failed");
            break;
        }
    }
    state.counters["encoder_runs_per_clip"] =
        static_cast<double>(ondine::encoderRuns(w) - runsBefore) / static_cast<double>(state.iterations());
    ondine::setEncoderReuse(w, true);
}

void BM_PartialWithCache(benchmark::State &state) { transcriptionAndEnglish(state, true, false); }
void BM_PartialWithoutCache(benchmark::State &state) { transcriptionAndEnglish(state, false, false); }
void BM_FinalWithCache(benchmark::State &state) { transcriptionAndEnglish(state, true, true); }
void BM_FinalWithoutCache(benchmark::State &state) { transcriptionAndEnglish(state, false, true); }

// A live partial: prepare and transcription, as the decoder runs it for every
// preview. The median is what a user waits for a typical preview.
void BM_PartialDecode(benchmark::State &state) {
    if (!haveModel(state)) {
        return;
    }
    OndWhisper *w = model();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ond_whisper_transcribe_stream(w, clip().data(), kClipSamples, spanishToEnglish(false)) != 0) {
            state.SkipWithError("the partial decode failed");
            break;
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (!milliseconds.empty()) {
        std::sort(milliseconds.begin(), milliseconds.end());
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    }
}

// The same clip the naive way: whisper.cpp alone, spectrogram, full 30 s
// encoder context and no token budget.
void BM_FullContextNaive(benchmark::State &state) {
    whisper_context *ctx = ondine::bench::openWhisperContext(state);
    if (ctx == nullptr) return;
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
    params.language = "es";
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.temperature_inc = 0.0f; // one pass, as the bridge does
    for (auto _ : state) {
        if (whisper_full(ctx, params, clip().data(), kClipSamples) != 0) {
            state.SkipWithError("whisper_full failed");
            break;
        }
    }
    whisper_free(ctx);
}

} // namespace

BENCHMARK(BM_PartialWithCache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PartialWithoutCache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FinalWithCache)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FinalWithoutCache)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PartialDecode)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_FullContextNaive)->Unit(benchmark::kMillisecond)->Iterations(3);
