/*
 * Two live-audio benchmarks that run against a private sound server. BM_FirstCaption starts a real
 * session controller on the system speech engine, plays the LibriVox recordings into the server
 * one after another, and times each recording from its first audible sample to the first change in
 * the current caption's text. It reports the median. BM_SwitchLostFrames has espeak-ng speak a
 * short English talk, captions it with a language switch partway through, and reports how many
 * captured frames were never fed on.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/AudioFileReader.h"
#include "platform/TemporaryFolder.h"
#include "session/LanguageSwitchRun.h"
#include "speech/LibriVox.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where speech begins in a recording: its first sample above a whisper of a level.
double speechOnsetSeconds(const std::filesystem::path& file) {
    // The file is read in buffers of 4096 frames, and frames counts across all of them. At 16 kHz,
    // a first loud sample at frame 8000 gives 0.5 s.
    AudioFileReader reader(file);
    AudioBuffer buffer(reader.processingFormat(), 4096);
    std::int64_t frames = 0;
    while (true) {
        reader.read(buffer);
        // An empty read means the end of the file, so a recording with no sample above the level
        // returns its full length.
        if (buffer.frameLength() == 0) return static_cast<double>(frames) / reader.sampleRate();
        // Only channel 0 is examined.
        const float* samples = buffer.samples<float>(0).data();
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i, ++frames)
            if (std::abs(samples[i]) > 0.02f) return static_cast<double>(frames) / reader.sampleRate();
    }
}

// Plays each LibriVox recording into the server while the system speech back
// end captions system audio, and times the first caption of each.
void BM_FirstCaption(benchmark::State& state) {
    testing::PrivatePulseServer server;
    server.use();
    TemporaryFolder folder;
    std::vector<double> latencies;
    for (auto _ : state) {
        LoopQueue queue;
        InMemoryPreferences settings;
        settings.setString(PreferenceKeys::engine, "System Speech");
        settings.setString(PreferenceKeys::spoken, "en");
        settings.setString(PreferenceKeys::target, "en");
        SessionServices services = SessionServices::system(queue, settings);
        // Saved voices are kept under the temporary folder.
        services.savedVoices = std::make_unique<SavedVoices>(settings, folder.path() / "voices");
        std::size_t next = 0;
        std::unique_ptr<testing::ChildProcess> player;
        std::optional<Clock::time_point> speechBegan;
        std::string textBefore;
        {
            SessionController controller(queue, settings, std::move(services));
            std::function<void()> playNext = [&] {
                if (next == librivox::kRecordings.size()) {
                    controller.toggleCapture();
                    return;
                }
                const auto file = librivox::recording(librivox::kRecordings[next++]);
                const auto& current = controller.ledger().current();
                // The line's text before playback lets the subscriber tell a new caption from one
                // left over from the previous recording.
                textBefore = current ? current->original : "";
                const auto onset = std::chrono::duration<double>(speechOnsetSeconds(file));
                player = server.play(file, "reader", "Reading");
                // The time at which speech should be heard is the moment play starts plus the
                // offset of the first loud sample.
                speechBegan = Clock::now() + std::chrono::duration_cast<Clock::duration>(onset);
                const AudioFileReader reader(file);
                const auto length = std::chrono::duration<double>(static_cast<double>(reader.length()) / reader.sampleRate());
                queue.postAfter(std::chrono::duration_cast<Duration>(length) + 3s, playNext);
            };
            std::vector<Subscription> subscriptions;
            subscriptions.push_back(controller.ledgerChanges().subscribe([&](const CaptionLedger& ledger) {
                // Nothing is recorded unless a timing is pending and the current text differs. The
                // reset below means only the first change per recording counts.
                if (!speechBegan || !ledger.current() || ledger.current()->original == textBefore) return;
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *speechBegan).count());
                speechBegan.reset();
            }));
            bool started = false;
            subscriptions.push_back(controller.phase().subscribe([&](CapturePhase phase) {
                // Playback starts once, 1 s after capture first runs. An idle phase before that
                // does not end the loop.
                if (phase == CapturePhase::running && !started) {
                    started = true;
                    queue.postAfter(1s, playNext);
                }
                if (phase == CapturePhase::idle && started) queue.quit();
            }));
            // The loop is cut off after 180 s even if the recordings never finish.
            const DelayedWork limit = queue.postAfter(180s, [&] { queue.quit(); });
            queue.post([&] { controller.toggleCapture(); });
            queue.run();
            // The subscriptions are dropped while the controller, which their callbacks refer to,
            // still exists.
            subscriptions.clear();
        }
        // A second short run executes whatever the controller posted while it was being destroyed.
        queue.post([&] { queue.quit(); });
        queue.run();
    }
    if (latencies.empty()) {
        state.SkipWithError("no caption arrived");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    // This takes the upper middle value. Five latencies give index 2, and four also give index 2.
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["phrases"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_FirstCaption)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_SwitchLostFrames(benchmark::State& state) {
    const char* model = std::getenv("ONDINE_TINY_MODEL");
    if (!model) {
        state.SkipWithError("ONDINE_TINY_MODEL names no model (bench/run sets it)");
        return;
    }
    testing::PrivatePulseServer server;
    TemporaryFolder folder;
    const auto talk = folder.path() / "talk.wav";
    // This blocks until espeak-ng has written the spoken text to talk.wav.
    testing::ChildProcess({"espeak-ng", "-w", talk.string(),
                           "Good morning everyone. Thank you for coming. Let us begin with the budget for next year, "
                           "and then we will talk about the new office."},
                          {})
        .wait();
    testing::SwitchRun run;
    // Only the last run is kept, and with one iteration there is just one run.
    for (auto _ : state) run = testing::captionWithALanguageSwitch(server, talk, model, folder.path());
    if (!run.switched) {
        state.SkipWithError("the languages were not switched");
        return;
    }
    // Frames captured but not fed count as lost. For example, 480000 captured and 479000 fed give
    // 1000.
    state.counters["lost_frames"] = static_cast<double>(run.captured - run.fed);
    state.counters["captured_frames"] = static_cast<double>(run.captured);
}
BENCHMARK(BM_SwitchLostFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ondine
