#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/AudioReceiver.h"
#include "platform/AudioConverter.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "session/StartupAudioBuffer.h"
#include "CapturedAudio.h"

namespace ondine {
namespace {

// The path every captured buffer takes while captions run: the tap's owned
// copy of 1024 frames of 48 kHz stereo audio goes through the capture's
// receiver into the startup buffer, which forwards it live to the engine's
// input, where it is converted to 16 kHz mono under the input's lock.
// With `convert` false the engine's input only takes the buffer under its
// lock: what the capture side itself costs.
void runReceiverPath(benchmark::State& state, bool convert) {
    constexpr std::uint32_t framesPerBuffer = 1024;
    const std::vector<AudioBuffer> captured = bench::stereoToneBuffers(48000, 1.0, framesPerBuffer);

    std::mutex inputLock;
    AudioConverter converter;
    AudioBuffer output(AudioFormat::mono16k(), framesPerBuffer / 3 + 64);
    std::size_t converted = 0;
    const AudioInput engineInput = [&](const AudioBuffer& buffer) {
        const std::lock_guard guard(inputLock);
        if (!convert) {
            converted += buffer.frameLength();
            return;
        }
        const auto result = bench::convertOne(converter, output, buffer);
        converted += output.frameLength();
        if (result.status == AudioConverter::OutputStatus::error) state.SkipWithError(result.errorDescription.c_str());
    };

    auto startup = std::make_shared<StartupAudioBuffer>();
    ManualQueue queue;
    SerialQueue feeder("feeder");
    bool live = false;
    spawn([](std::shared_ptr<StartupAudioBuffer> b, MainQueue& q, SerialQueue& f, AudioInput input,
             bool& connected) -> Task<void> {
        auto connecting = b->connect(q, f, std::move(input));
        co_await std::move(connecting);
        connected = true;
    }(startup, queue, feeder, engineInput, live));
    while (!live) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AudioReceiver receiver([startup](AudioBuffer buffer) { startup->append(std::move(buffer)); },
                           [](const std::string&) {});

    for (auto _ : state) {
        for (const AudioBuffer& buffer : captured) receiver.deliver(AudioBuffer(buffer));  // the tap's owned copy
    }
    benchmark::DoNotOptimize(converted);
    state.counters["audio_seconds"] = static_cast<double>(captured.size() * framesPerBuffer) / 48000.0;
}
void receiverPath(benchmark::State& state) { runReceiverPath(state, true); }
void receiverPathWithoutConversion(benchmark::State& state) { runReceiverPath(state, false); }
BENCHMARK(receiverPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(receiverPathWithoutConversion)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondine
