#include "speech/SpeechFileRecognition.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/AudioBuffer.h"
#include "platform/AudioFileReader.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechIssue.h"

namespace ondine {

namespace {

constexpr std::uint32_t kBufferFrames = 1024;  // what a capture tap delivers
constexpr Duration kTailStep = std::chrono::milliseconds(100);

// Hands out the platform's recognisers and remembers the last one, so the
// run can wait for it to catch up.
class WatchedPlatform final : public SpeechRecognitionPlatform {
public:
    explicit WatchedPlatform(std::shared_ptr<SpeechRecognitionPlatform> inner) : inner_(std::move(inner)) {}

    std::vector<std::string> supportedLocales() const override { return inner_->supportedLocales(); }
    bool canMakeRecognizer(const std::string& locale) const override { return inner_->canMakeRecognizer(locale); }
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        auto recognizer = inner_->makeRecognizer(locale);
        std::lock_guard guard(lock_);
        made_ = recognizer;
        return recognizer;
    }
    std::shared_ptr<SpeechRecognizer> recognizer() {
        std::lock_guard guard(lock_);
        return made_.lock();
    }

private:
    std::shared_ptr<SpeechRecognitionPlatform> inner_;
    std::mutex lock_;
    std::weak_ptr<SpeechRecognizer> made_;
};

Task<void> startEngine(SpeechEngine& engine, std::string locale, SpeechEngine::OnCaption onCaption,
                       SpeechEngine::OnFailure onFailure, SpeechAudioSink& sink, std::exception_ptr& error) {
    try {
        auto starting = engine.start(std::move(locale), std::move(onCaption), std::move(onFailure));
        sink = co_await std::move(starting);
    } catch (...) {
        error = std::current_exception();
    }
}

// Feeds the whole file, then lets the clock run until the request holding
// its end has delivered its final caption.
void feed(AudioFileReader& reader, ManualQueue& queue, Duration origin, SpeechEngine& engine,
          const SpeechAudioSink& sink, const std::function<void()>& settle) {
    AudioBuffer buffer(reader.processingFormat(), kBufferFrames);
    const double rate = reader.sampleRate();
    std::int64_t fed = 0;
    while (engine.isRunning()) {
        reader.read(buffer);
        if (buffer.frameLength() == 0) break;
        fed += buffer.frameLength();
        // A captured buffer arrives once its last frame has been heard.
        const auto due = origin + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(static_cast<double>(fed) / rate));
        queue.advance(due - queue.now());
        settle();
        if (!engine.isRunning()) break;
        sink(buffer);
        settle();
    }

    // The audio is over. The request holding its end finishes at most a
    // rotation and a drain away (twice when the file ended during a drain).
    const Duration endedAt = queue.now();
    const Duration limit = 2 * (SpeechEngine::kRequestLifetime + SpeechEngine::kDrainGrace) + std::chrono::seconds(1);
    while (engine.isRunning() && (engine.isDraining() || !engine.lastPartial().empty()) &&
           queue.now() - endedAt < limit) {
        queue.advance(kTailStep);
        settle();
    }
}

}  // namespace

void recognizeFile(const std::filesystem::path& file, const std::string& locale,
                   std::shared_ptr<SpeechRecognitionPlatform> platform,
                   const std::function<void(const SpeechFileCaption&)>& onCaption) {
    AudioFileReader reader(file);  // an unreadable file is reported before a model is loaded

    ManualQueue queue;
    auto watched = std::make_shared<WatchedPlatform>(std::move(platform));
    std::thread loader;
    SpeechEngine engine(queue, watched, [&loader](std::function<void()> job) { loader = std::thread(std::move(job)); });

    const Duration origin = queue.now();
    const auto seconds = [&] { return std::chrono::duration<double>(queue.now() - origin).count(); };
    std::optional<std::string> failure;
    SpeechAudioSink sink;
    std::exception_ptr startError;
    spawn(startEngine(
        engine, locale, [&](const std::string& text, bool isFinal) { onCaption({text, isFinal, seconds()}); },
        [&failure](const std::string& sentence) { failure = sentence; }, sink, startError));
    if (loader.joinable()) loader.join();
    queue.runUntilIdle();
    if (startError) std::rethrow_exception(startError);

    // Lets the recogniser finish what it was given and delivers its results,
    // until neither has anything more to do at this moment of the audio.
    const std::function<void()> settle = [&] {
        const std::shared_ptr<SpeechRecognizer> recognizer = watched->recognizer();
        while (true) {
            const bool worked = recognizer && recognizer->waitUntilCaughtUp();
            queue.runUntilIdle();
            if (!worked) return;
        }
    };

    try {
        feed(reader, queue, origin, engine, sink, settle);
    } catch (...) {
        engine.stop();
        queue.runUntilIdle();  // lets the cancelled timers unwind
        throw;
    }
    engine.stop();
    queue.runUntilIdle();
    if (failure) throw SpeechIssue(*failure);
}

}  // namespace ondine
