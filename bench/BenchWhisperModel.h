#pragma once

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstdlib>

namespace ondine::bench {

// The random-weight model of Whisper Base's dimensions that bench/run
// generates and names in ONDINE_WHISPER_BENCH_MODEL; null when run by hand.
inline const char* whisperModelPath() { return std::getenv("ONDINE_WHISPER_BENCH_MODEL"); }

// whisper.cpp's own context over that model, on the CPU and without its log
// lines in the benchmark's output. Null, with the benchmark skipped and the
// reason given, when there is no model or it does not load.
inline whisper_context* openWhisperContext(benchmark::State& state) {
    if (!whisperModelPath()) {
        state.SkipWithError("ONDINE_WHISPER_BENCH_MODEL is not set; run bench/run");
        return nullptr;
    }
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    whisper_context* ctx = whisper_init_from_file_with_params(whisperModelPath(), contextParams);
    if (!ctx) state.SkipWithError("the model did not load");
    return ctx;
}

}  // namespace ondine::bench
