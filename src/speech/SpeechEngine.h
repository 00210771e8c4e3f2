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

namespace detail {
struct SpeechState;
}

// Where captured audio goes: one buffer at a time, from any thread.
using SpeechAudioSink = std::function<void(const AudioBuffer&)>;

// The system speech back end. A recogniser limits how long one request may
// run, so the engine runs an endless sequence of requests: each lives about
// 50 s, then the next one is prepared and takes the audio while the old one
// finishes, and the old one's last text becomes a final caption. Transient
// recogniser errors are retried with a short back-off; permanent ones stop
// the engine with one sentence for the user. Within the last 10 s of a
// request the switch happens at the first pause, so words are not cut.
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
    // In the last part of a request's life the switch waits for the first
    // pause in the audio (never past the lifetime): a request that begins in
    // the middle of a word mishears the words around it.
    static constexpr Duration kPauseWindow = std::chrono::seconds(10);
    static constexpr Duration kDrainGrace = std::chrono::seconds(2);
    static constexpr Duration kRetryStep = std::chrono::milliseconds(400);
    static constexpr int kMaxRetries = 3;
    static constexpr Duration kEmptyRestartDelay = std::chrono::milliseconds(250);

    // `loader` runs the model load; by default on a worker thread the engine
    // owns and joins.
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
    bool isRunning() const;
    bool isDraining() const;
    const std::string& lastPartial() const;
    const Uuid& requestID() const;

private:
    // Everything the engine's timers and results need; they hold it, so one
    // that comes after the engine has gone finds its request ended.
    std::shared_ptr<detail::SpeechState> state_;
};

}  // namespace ondine
