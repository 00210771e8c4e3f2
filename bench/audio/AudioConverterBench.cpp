#include "platform/AudioConverter.h"
#include "CapturedAudio.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace ondine {
namespace {

// One second of stereo float audio as the audio server delivers it
// (interleaved, 1024-frame buffers), converted the way the speech input does:
// each buffer handed over once, then "nothing more for now". 48 kHz takes the
// whole-factor decimator, 44.1 kHz the general resampler.
void convertStereo(benchmark::State& state, double rate) {
    constexpr std::uint32_t framesPerBuffer = 1024;
    const std::vector<AudioBuffer> input = bench::stereoToneBuffers(rate, 1.0, framesPerBuffer);
    AudioBuffer output(AudioFormat::mono16k(), framesPerBuffer / 3 + 64);

    AudioConverter converter;
    for (auto _ : state) {
        for (const AudioBuffer& buffer : input) {
            const auto result = bench::convertOne(converter, output, buffer);
            if (result.status == AudioConverter::OutputStatus::error) state.SkipWithError(result.errorDescription.c_str());
            benchmark::DoNotOptimize(output.samples<float>(0).data());
        }
    }
    state.counters["audio_seconds"] = static_cast<double>(input.size() * framesPerBuffer) / rate;
}
void convert48kStereo(benchmark::State& state) { convertStereo(state, 48000); }
void convert44k1Stereo(benchmark::State& state) { convertStereo(state, 44100); }
BENCHMARK(convert48kStereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(convert44k1Stereo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondine
