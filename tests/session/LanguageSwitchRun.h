/*
 * Wraps the session's capture and whisper services so that each captured frame and each frame
 * handed to the whisper sink is added to one shared FrameCount. It also swaps in a model service
 * that offers only a generated file as Whisper Base. A SessionController then runs a scripted
 * session on a LoopQueue, and the phase callbacks drive it: start playback, switch the subtitle
 * language, stop. The counts and ledger lines are returned once the queue has drained a second
 * time.
 */
#pragma once

// A live whisper run over a private audio server whose subtitle language is
// changed mid-speech, with every captured frame and every frame fed to an
// engine counted: shared by the end-to-end test and the benchmark.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/PrivatePulseServer.h"
#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "session/SessionController.h"

namespace ondine::testing {

// Totals are in frames, not buffers. Both wrappers share one instance through a shared_ptr, so the
// totals outlive the services. The counters are atomic so either wrapper can add to them without a
// lock.
struct FrameCount {
    std::atomic<std::uint64_t> captured{0};
    std::atomic<std::uint64_t> fed{0};
};

class CountedCapture final : public CaptureService {
public:
    CountedCapture(std::unique_ptr<CaptureService> inner, std::shared_ptr<FrameCount> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    Task<void> start(AudioSource source, std::optional<std::string> application, OnBuffer onBuffer,
                     OnFailure onFailure) override {
        // The lambda holds its own copy of the shared_ptr, so counting works however long the
        // inner service keeps the callback. Frames are counted before the buffer is passed on.
        auto counted = [count = count_, onBuffer = std::move(onBuffer)](AudioBuffer buffer) {
            count->captured += buffer.frameLength();
            onBuffer(std::move(buffer));
        };
        return inner_->start(source, std::move(application), std::move(counted), std::move(onFailure));
    }
    Task<void> stop() override { return inner_->stop(); }

private:
    std::unique_ptr<CaptureService> inner_;
    std::shared_ptr<FrameCount> count_;
};

class CountedWhisper final : public WhisperService {
public:
    CountedWhisper(std::unique_ptr<WhisperService> inner, std::shared_ptr<FrameCount> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks) override {
        // Only the sink returned by start is wrapped; finish and stop go straight through to the
        // inner service.
        return counted(inner_->start(std::move(options), std::move(callbacks)), count_);
    }
    Task<bool> finish(std::function<void(int)> onProgress) override { return inner_->finish(std::move(onProgress)); }
    void stop(bool preservingModels) override { inner_->stop(preservingModels); }

private:
    // Awaits the inner service's start, then returns a sink that adds each buffer's frames to fed
    // before forwarding the buffer.
    static Task<WhisperAudioSink> counted(Task<WhisperAudioSink> start, std::shared_ptr<FrameCount> count) {
        WhisperAudioSink sink = co_await std::move(start);
        co_return [count, sink](const AudioBuffer& buffer) {
            count->fed += buffer.frameLength();
            sink(buffer);
        };
    }
    std::unique_ptr<WhisperService> inner_;
    std::shared_ptr<FrameCount> count_;
};

// A generated model file standing in for Whisper Base.
class GeneratedModel final : public ModelService {
public:
    explicit GeneratedModel(std::filesystem::path file) : file_(std::move(file)) {}
    // The given file is reported only for WhisperModel::base; any other model reads as not
    // installed.
    std::optional<std::filesystem::path> installedPath(WhisperModel model) const override {
        if (model != WhisperModel::base) return std::nullopt;
        return file_;
    }
    // Whatever model is asked about, the selection is always base.
    std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel) const override {
        return ModelStore::SampleSelection::selected(WhisperModel::base);
    }
    Task<std::filesystem::path> download(WhisperModel, Progress) override { return refused(); }
    Task<std::filesystem::path> importFile(std::filesystem::path, WhisperModel, Progress) override { return refused(); }

private:
    // The body ends by throwing ModelStoreError. The unreachable co_return is there only to make
    // this function a coroutine returning a Task.
    static Task<std::filesystem::path> refused() {
        throw ModelStoreError("The generated model is the only one here.");
        co_return std::filesystem::path();
    }
    std::filesystem::path file_;
};

// Result of captionWithALanguageSwitch. switched becomes true only when a second running phase
// arrives. The counts are copied out of FrameCount after the queue has drained.
struct SwitchRun {
    bool switched = false;
    std::uint64_t captured = 0;
    std::uint64_t fed = 0;
    std::vector<CaptionLine> lines;
};

// Captions `talk` played into `server` with `model`, English subtitles
// changed to Spanish three seconds in, stopped six seconds after the switch.
inline SwitchRun captionWithALanguageSwitch(const PrivatePulseServer& server, const std::filesystem::path& talk,
                                            const std::filesystem::path& model, const std::filesystem::path& folder) {
    using namespace std::chrono_literals;
    server.use();
    LoopQueue queue;
    InMemoryPreferences settings;
    // Spoken and subtitle languages both begin as English, so choosing Spanish later is a real
    // change of target.
    settings.setString(PreferenceKeys::spoken, "en");
    settings.setString(PreferenceKeys::target, "en");
    auto count = std::make_shared<FrameCount>();
    SessionServices services = SessionServices::system(queue, settings);
    // Capture and whisper get the same FrameCount, so fed can be compared frame for frame with
    // captured.
    services.capture = std::make_unique<CountedCapture>(std::move(services.capture), count);
    services.whisper = std::make_unique<CountedWhisper>(std::move(services.whisper), count);
    services.models = std::make_unique<GeneratedModel>(model);
    services.savedVoices = std::make_unique<SavedVoices>(settings, folder / "voices");
    std::unique_ptr<ChildProcess> player;
    SwitchRun run;
    {
        SessionController controller(queue, settings, std::move(services));
        std::vector<Subscription> subscriptions;
        // Phase reports drive the script in order. The first running report starts the talk and
        // schedules the switch. Any later running report, once playback exists, marks the run
        // switched and schedules the stop. Idle after the switch ends the loop; idle before it is
        // ignored.
        subscriptions.push_back(controller.phase().subscribe([&](CapturePhase phase) {
            if (phase == CapturePhase::running && !player) {
                player = server.play(talk, "espeak", "Talk");
                queue.postAfter(3s, [&] { controller.chooseTarget(CaptionLanguage::spanish); });
            } else if (phase == CapturePhase::running && !run.switched) {
                run.switched = true;
                queue.postAfter(6s, [&] { controller.toggleCapture(); });
            } else if (phase == CapturePhase::idle && run.switched) {
                queue.quit();
            }
        }));
        // Ends the loop after 120 s if idle never follows the switch, so a stuck session still
        // returns, possibly with switched false.
        const DelayedWork limit = queue.postAfter(120s, [&] { queue.quit(); });
        // Capture starts only once queue.run is pumping, after the subscription is already in
        // place.
        queue.post([&] { controller.toggleCapture(); });
        queue.run();
        // The ledger is read while the controller still exists.
        run.lines = controller.ledger().lines();
        // The callbacks refer to controller, player and run, so they are dropped while the
        // controller is still alive.
        subscriptions.clear();
    }
    // The controller's last tasks see their cancellation before the queue goes.
    queue.post([&] { queue.quit(); });
    queue.run();
    // The counts are read only after the second queue run has returned.
    run.captured = count->captured;
    run.fed = count->fed;
    return run;
}

}  // namespace ondine::testing
