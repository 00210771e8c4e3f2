#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "whisper/bridge/WhisperBridge.h"
#include "whisper/models/CaptionPerformanceMode.h"
#include "whisper/segmenter/WhisperClip.h"

namespace ondine {

// What a decoder tells its owner. Every callback runs on the main queue, in
// the order the decoder posted them. The optional ones may be left empty.
struct WhisperDecoderCallbacks {
    std::function<void(std::uint64_t id, WhisperClip::Range milliseconds)> onAudioRange;
    std::function<void(std::uint64_t id, const std::string& text, bool isFinal, bool sourceEqualsTarget,
                       const std::string& language)>
        onCaption;
    // Final English of a phrase.
    std::function<void(std::uint64_t id, const std::string& source, const std::string& english)> onEnglish;
    // Optional: interim English of a phrase still being spoken, and growing
    // drafts of a final phrase's English.
    std::function<void(std::uint64_t id, const std::string& source, const std::string& english)> onEnglishDraft;
    // Optional: streamed English of a final phrase before its transcription.
    std::function<void(std::uint64_t id, const std::string& language, const std::string& english,
                       WhisperClip::Range milliseconds)>
        onEnglishFirst;
    // The run's one fatal failure; the decoder has stopped.
    std::function<void(const std::string& message)> onFailure;
    std::function<void(const std::string& message)> onBacklog;
    // Optional, for measurements: a clip's transcription is ready, whether
    // or not anything of it is shown. Posted before the clip's caption.
    std::function<void(std::uint64_t id, bool isFinal)> onClipDecoded;
    // Optional, for measurements: the segmenter closed a phrase (its final
    // clip reached the decoder) at `closedAt`, the steady clock's time since
    // its epoch, taken on the thread that submitted it.
    std::function<void(std::uint64_t id, std::chrono::nanoseconds closedAt)> onPhraseClosed;
};

// Turns the segmenter's clips into caption events. It keeps every final clip
// and only the newest partial one, decodes them one at a time on its own
// inference thread (finals first), and decides which model decodes a clip,
// whether a partial result is good enough to show, when a detected language
// is confirmed for the rest of an utterance, and what English work follows
// when the captions are wanted in English.
//
// Threads: submit, cancel and fail may be called from any thread; finish and
// idle are main-queue work. The lock guards the queue and the per-utterance
// memory and is never held while whisper decodes.
class WhisperDecoder : public std::enable_shared_from_this<WhisperDecoder> {
public:
    // Runs one inference loop off the caller's thread. Loops never overlap:
    // a new one is started only after the last one has ended.
    using Executor = std::function<void(std::function<void()>)>;
    // Identifies the speaker of a final phrase that has text, given the
    // phrase's samples, on the inference thread once the phrase's other
    // events are posted: what it posts to the main queue comes after them.
    // If it throws, the run fails as it would for a decode that failed.
    using SpeakerIdentifier = std::function<void(std::uint64_t id, std::span<const float> samples)>;

    struct Settings {
        CaptionPerformanceMode mode = CaptionPerformanceMode::balanced;
        std::string spoken;  // whisper code of the language the user says is spoken
        std::string target;  // whisper code of the caption language
        bool autoDetect = false;
        // How long finish waits for the next step of decoding before it
        // gives up; nothing: defaultStallLimit, or largeModelStallLimit with a
        // large primary model. Tests of whole runs set a long one, so that a
        // busy machine cannot pass for a stuck decoder.
        std::optional<Duration> stallLimit = std::nullopt;
    };
    struct Snapshot {
        bool stopped = false;
        bool running = false;
        int finals = 0;  // queued final clips, plus the one being decoded
        int progress = 0;
    };

    static constexpr std::size_t minimumDecodedLength = 17600;
    static constexpr int backlogFinals = 11;
    static constexpr std::int64_t backlogSamples = 400000;
    static constexpr Duration defaultStallLimit = std::chrono::seconds(8);
    static constexpr Duration largeModelStallLimit = std::chrono::seconds(90);

    static constexpr std::string_view backlogMessage =
        "Whisper fell behind the audio. Finishing the captured phrases. Choose a smaller model for the next session.";
    static constexpr std::string_view processingFailure =
        "Whisper could not process this audio. Restart captions or choose a smaller model.";
    static constexpr std::string_view translationFailure =
        "Whisper could not translate this phrase into English. Restart captions to try again.";

    // `inference` runs the inference loop on the owner's inference thread;
    // `identifySpeaker` (may be empty) is only called there.
    static std::shared_ptr<WhisperDecoder> create(MainQueue& queue, std::shared_ptr<WhisperBridge> model,
                                                  std::shared_ptr<WhisperBridge> previewModel, Settings settings,
                                                  SpeakerIdentifier identifySpeaker, WhisperDecoderCallbacks callbacks,
                                                  Executor inference);

    WhisperDecoder(const WhisperDecoder&) = delete;
    WhisperDecoder& operator=(const WhisperDecoder&) = delete;

    void submit(WhisperClip clip);
    void cancel();
    // Stops the decoder and reports `message` once, unless it had stopped already.
    void fail(const std::string& message);
    Snapshot snapshot() const;
    // Once the backlog message went out, new audio is not wanted.
    bool acceptsAudio() const;

    // Main queue. Waits until every queued clip has been decoded and every
    // callback posted for it has run; reports the number of final clips still
    // to decode whenever it changes. False when the decoder was stopped, the
    // task cancelled, or decoding made no progress for the stall limit: each
    // finished encoder run and each decoded token is progress, so a long
    // decode on a slow machine is not taken for a stuck one.
    Task<bool> finish(std::function<void(int finalsLeft)> onProgress);
    // Main queue. Returns once no inference loop runs: at once when none
    // does, otherwise when the running one has nothing left to decode (or
    // was stopped).
    Task<void> idle();

private:
    WhisperDecoder(MainQueue& queue, std::shared_ptr<WhisperBridge> model, std::shared_ptr<WhisperBridge> previewModel,
                   Settings settings, SpeakerIdentifier identifySpeaker, WhisperDecoderCallbacks callbacks,
                   Executor inference);

    // Implementation-owned declarations follow (inference loop, decode steps,
    // per-utterance memory), all guarded by lock_ where they are shared.
    struct LastPartial {
        std::uint64_t id = 0;
        std::string text;
        bool target = false;
        std::string language;
    };
    struct InterimEnglish {
        std::uint64_t id = 0;
        std::string original;
        std::string text;
    };
    struct ConfirmedLanguage {
        std::uint64_t id = 0;
        std::string code;
        std::string source;
    };
    struct Transcription;

    template <class Callback, class... Arguments>
    void post(const Callback& callback, Arguments... arguments);
    static Task<bool> drain(std::shared_ptr<WhisperDecoder> decoder, std::function<void(int finalsLeft)> onProgress);
    static Task<void> waitUntilIdle(std::shared_ptr<WhisperDecoder> decoder);
    // A wake-up for a main-queue wait, sent whenever the snapshot may have changed.
    std::shared_ptr<Signal> watch();
    void wakeWatchers();
    void cancelModels();
    void bumpProgress();
    // While a clip decodes, every step the models report is progress.
    void observeSteps(bool observing);
    void runLoop();
    // The steps of one clip's decode, on the inference thread.
    void decode(const WhisperClip& clip);
    Transcription transcribe(WhisperBridge& model, bool onPreview, const WhisperClip& clip,
                             const std::vector<float>& samples, const std::optional<std::string>& confirmed,
                             std::uint64_t abortID);
    // Posts the caption of a clip with text and starts its English work.
    void present(WhisperBridge& decoder, const WhisperClip& clip, const std::string& text, bool sourceEqualsTarget,
                 const std::string& language, bool usedPreview, bool agreed, const Transcription& result);
    bool interimTranslationAllowed(std::uint64_t id, const std::string& original) const;
    std::function<void(const std::string&)> publisher(std::uint64_t id,
                                                      std::function<void(const std::string&)> forward) const;
    void addEnglish(WhisperBridge& model, const WhisperClip& clip, const std::string& text,
                    const std::string& language, const std::optional<LastPartial>& previous, bool usedPreview,
                    bool agreed, const Transcription& transcription);

    MainQueue& queue_;
    std::shared_ptr<WhisperBridge> model_;
    std::shared_ptr<WhisperBridge> previewModel_;
    Settings settings_;
    SpeakerIdentifier identifySpeaker_;
    WhisperDecoderCallbacks callbacks_;
    Executor inference_;

    // Below: the queue and flags are shared under lock_; the per-utterance
    // memory (lastPartial_ onwards) is touched only by the inference loop,
    // and loops never overlap.
    mutable std::mutex lock_;
    std::deque<WhisperClip> finals_;
    std::optional<WhisperClip> partial_;
    bool running_ = false;
    bool stopped_ = false;
    bool backlogAlerted_ = false;
    int progress_ = 0;  // decode steps, model steps included
    bool finalInFlight_ = false;
    // The waits of finish and idle; each signal belongs to its waiting task.
    std::vector<std::weak_ptr<Signal>> watchers_;
    std::optional<LastPartial> lastPartial_;
    std::optional<InterimEnglish> lastInterimEnglish_;
    std::optional<std::uint64_t> needsPrimaryModel_;
    std::optional<ConfirmedLanguage> confirmedLanguage_;
};

}  // namespace ondine
