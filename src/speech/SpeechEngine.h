#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/AudioBuffer.h"
#include "platform/LocaleServices.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "platform/Uuid.h"
#include "vocabulary/CaptionLanguage.h"
#include "speech/SpeechInput.h"
#include "speech/SpeechRecognizer.h"

namespace ondine {

// Where captured audio goes: one buffer at a time, from any thread.
using SpeechAudioSink = std::function<void(const AudioBuffer&)>;

// The system speech back end. A recogniser limits how long one request may
// run, so the engine runs an endless sequence of requests: each lives about
// 50 s, then the next one is prepared and takes the audio while the old one
// finishes, and the old one's last text becomes a final caption. Transient
// recogniser errors are retried with a short back-off; permanent ones stop
// the engine with one sentence for the user.
//
// Main queue only, apart from the returned sink. Results of the recogniser
// come back through the main queue and are dropped unless they belong to the
// current request.
class SpeechEngine {
public:
    using OnCaption = std::function<void(const std::string& text, bool isFinal)>;
    using OnFailure = std::function<void(const std::string& sentence)>;
    // Runs a job off the main queue (model loading).
    using Executor = std::function<void(std::function<void()>)>;

    static constexpr Duration kRequestLifetime = std::chrono::seconds(50);
    static constexpr Duration kDrainGrace = std::chrono::seconds(2);
    static constexpr Duration kRetryStep = std::chrono::milliseconds(400);
    static constexpr int kMaxRetries = 3;
    static constexpr Duration kEmptyRestartDelay = std::chrono::milliseconds(250);

    // `loader` runs the model load; by default on a thread of its own.
    SpeechEngine(MainQueue& queue, std::shared_ptr<SpeechRecognitionPlatform> platform, Executor loader = {});
    ~SpeechEngine();
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;

    // The caption languages the platform recognises on this computer, each
    // with the locale to start the engine with.
    static std::map<CaptionLanguage, LocaleLanguage> supportedSourceLocales(const SpeechRecognitionPlatform& platform);

    // Stops any run, loads a recogniser for `locale` and begins the first
    // request; returns the sink for captured audio. Throws SpeechIssue when
    // the locale cannot be recognised, TaskCancelled when a newer start or a
    // stop came first.
    Task<SpeechAudioSink> start(std::string locale, OnCaption onCaption, OnFailure onFailure);
    // Ends the run at once: nothing is delivered afterwards. Safe at any time.
    void stop();

    // Inspection.
    bool isRunning() const { return recognizer_ != nullptr; }
    bool isDraining() const { return upcomingRequest_ != nullptr; }
    const std::string& lastPartial() const { return lastPartial_; }
    const Uuid& requestID() const { return requestID_; }

private:
    void begin(std::shared_ptr<SpeechAudioRequest> request);
    void drain();
    void advance(Duration delay, bool cancelOutstandingTask);
    void schedule(Duration delay, Uuid id, std::function<void()> action);
    Task<void> scheduled(Duration delay, Uuid id, std::function<void()> action);
    void receive(const SpeechRecognitionResult& result, const Uuid& id);
    void fail(const std::string& sentence);

    MainQueue& queue_;
    std::shared_ptr<SpeechRecognitionPlatform> platform_;
    Executor loader_;
    // Timers and posted results hold the engine weakly through this token.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::shared_ptr<SpeechInput> input_;
    std::shared_ptr<SpeechRecognitionTask> task_;
    std::shared_ptr<SpeechAudioRequest> currentRequest_;
    std::shared_ptr<SpeechAudioRequest> upcomingRequest_;
    TaskHandle timer_;
    Uuid sessionID_ = Uuid::random();
    Uuid requestID_ = Uuid::random();
    std::string lastPartial_;
    int retries_ = 0;
    OnCaption onCaption_;
    OnFailure onFailure_;
};

}  // namespace ondine
