#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/AudioBuffer.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "platform/Uuid.h"
#include "vocabulary/CaptionLanguage.h"
#include "voices/SpeakerIdentification.h"
#include "voices/SpeakerEvidence.h"
#include "whisper/bridge/WhisperBridge.h"
#include "whisper/decoder/WhisperDecoder.h"
#include "whisper/models/CaptionPerformanceMode.h"
#include "whisper/segmenter/WhisperClip.h"

namespace ondine {

// Where captured audio goes: one buffer at a time, from any thread.
using WhisperAudioSink = std::function<void(const AudioBuffer&)>;

// What one whisper run is asked to do.
struct WhisperRunOptions {
    std::filesystem::path modelPath;
    CaptionLanguage spoken = CaptionLanguage::english;
    CaptionLanguage target = CaptionLanguage::english;
    bool autoDetect = false;
    bool identifySpeakers = false;
    CaptionPerformanceMode mode = CaptionPerformanceMode::balanced;
    // A small model for partial captions; whether it is used depends on the
    // primary model, the target and free memory.
    std::optional<std::filesystem::path> previewModelPath;
    // Keep the models of the last run when it drained and used the same file.
    bool reusingModels = false;
};

// What one whisper run tells its owner, on the main queue. Events of a run
// stop arriving as soon as it is stopped or replaced.
struct WhisperRunCallbacks {
    std::function<void(std::uint64_t id, const std::string& text, bool isFinal, bool sourceEqualsTarget)> onCaption;
    std::function<void(std::uint64_t id, const std::string& source, const std::string& english)> onEnglish;
    std::function<void(const std::string& message)> onFailure;
    std::function<void(const std::string& message)> onBacklog;
    // Delivered just before the onCaption it belongs to.
    std::function<void(std::uint64_t id, const std::string& language)> onSourceLanguage;
    std::function<void(std::uint64_t id, WhisperClip::Range milliseconds)> onAudioRange;
    std::function<void(std::uint64_t id, std::optional<int> speaker)> onSpeaker;
    std::function<void(std::uint64_t id, const SpeakerEvidence& evidence)> onVoiceEvidence;
    // Optional.
    std::function<void(std::uint64_t id, const std::string& source, const std::string& english)> onEnglishDraft;
    std::function<void(std::uint64_t id, const std::string& language, const std::string& english,
                       WhisperClip::Range milliseconds)>
        onEnglishFirst;
    // Optional, for measurements: a clip's transcription is ready, whether or
    // not anything of it is shown.
    std::function<void(std::uint64_t id, bool isFinal)> onClipDecoded = {};
    // Optional, for measurements: when the segmenter closed a phrase, on the
    // steady clock (time since its epoch), whatever happens to it after.
    std::function<void(std::uint64_t id, std::chrono::nanoseconds closedAt)> onPhraseClosed = {};
};

// What the engine needs from the system; tests replace it.
struct WhisperEngineServices {
    // Opens a model file; throws WhisperIssue.
    std::function<std::shared_ptr<WhisperBridge>(const std::filesystem::path&)> openModel;
    // Speaker identification over the installed library and model; null when it cannot start.
    std::function<std::shared_ptr<SpeakerIdentification>()> makeVoices;
    // Memory available to a new model, in bytes; nothing when unknown.
    std::function<std::optional<std::uint64_t>()> availableMemory;
    // Run the model loading and the decoders' inference loops off the main
    // queue. Left empty, the engine runs each on a thread of its own, joined
    // once the engine and its last wait are gone.
    std::function<void(std::function<void()>)> loader;
    WhisperDecoder::Executor inference;
    // How long a drain waits for the next step of decoding; nothing: the
    // decoder's own limits (WhisperDecoder::Settings::stallLimit).
    std::optional<Duration> stallLimit;

    static WhisperEngineServices system();
    // The same with voices from another installation of the library and the
    // speaker model.
    static WhisperEngineServices system(SpeakerIdentification::Installation voices);
};

namespace detail {
struct WhisperEngineState;
}

// The front of whisper recognition. One run at a time: start opens (or
// keeps) the models, wires a decoder and an audio input, and returns the sink
// for captured audio; finish drains the run; stop ends it at once. A new run
// identity is drawn by every stop, and events of an older run are dropped,
// so a late caption of a stopped run can never reach the owner.
//
// Main queue only, apart from the returned sink.
class WhisperEngine {
public:
    // Preview models are only opened with at least this much memory available.
    static constexpr std::uint64_t previewMemory = 805306368;  // 768 MiB

    explicit WhisperEngine(MainQueue& queue, WhisperEngineServices services = WhisperEngineServices::system());
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    // Throws WhisperIssue when a model cannot be opened, and TaskCancelled
    // when a newer start or a stop came while the models were loading.
    Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks);
    // Ends the current run at once. Models are kept only when asked to and
    // the last run drained completely.
    void stop(bool preservingModels);
    // Seals the run's input and waits until every captured phrase has been
    // decoded; true when all were. Reports the final phrases still to decode.
    Task<bool> finish(std::function<void(int finalsLeft)> onProgress);
    // Returns once the current run's decoder has nothing left to decode, or
    // was stopped; at once between runs.
    Task<void> idle();

    // Inspection.
    const Uuid& epoch() const;
    bool isRunning() const;
    bool hasModels() const;
    bool hasPreviewModel() const;
    bool drained() const;
    // The current run's decoder; nothing between runs.
    std::optional<WhisperDecoder::Snapshot> decoderSnapshot() const;

private:
    std::shared_ptr<detail::WhisperEngineState> state_;
};

}  // namespace ondine
