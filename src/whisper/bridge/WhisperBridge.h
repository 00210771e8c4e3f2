#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ondine {

class EnglishPrefixSink;

// One open whisper model as the decoder drives it: the per-model calls of the
// C bridge (OndWhisper.h), with the same results and the same threading
// rules. WhisperModelHandle is the production form over a loaded model;
// tests script transcriptions, confidences and return codes through it.
class WhisperBridge {
public:
    // Results of prepare and decode, as the C bridge returns them.
    static constexpr int ready = 0;
    static constexpr int superseded = 1;
    static constexpr int noLanguage = 2;
    static constexpr int failed = -1;

    // How one clip is prepared, as the C bridge's ond_whisper_clip_params
    // (with the same defaults).
    struct ClipParams {
        std::string language = "en";  // whisper code of the spoken language
        std::string target = "en";    // whisper code of the caption language
        bool detect = false;          // detect the language of this clip
        bool finalClip = true;
        std::uint64_t clipID = 0;  // 0: the clip cannot be superseded
    };

    virtual ~WhisperBridge() = default;

    // The model's audio encoder has more than 23 layers.
    virtual bool large() const = 0;

    // Any thread.
    virtual void cancel() = 0;
    virtual void finalizeClip(std::uint64_t clipID) = 0;

    // One thread at a time (the decoder's inference thread, or the engine
    // while no run uses the model).
    virtual void resetSegment() = 0;
    // Calls `tick` on the decoding thread each time a step of the work on a
    // clip ends (the spectrogram, the language detection, an encoder run, a
    // pass of the text decoder); an empty function stops it.
    virtual void observeSteps(std::function<void()> tick) = 0;
    virtual int prepareStream(std::span<const float> samples, const ClipParams& clip) = 0;
    virtual int transcribeStream(std::span<const float> samples, const ClipParams& clip) = 0;
    virtual int decodeSource() = 0;
    virtual int translateEnglish() = 0;
    // Publishes word-complete English prefixes through `sink` while it decodes.
    virtual int streamEnglish(EnglishPrefixSink& sink) = 0;

    // Results of the last prepare and decode.
    virtual std::string text() const = 0;
    virtual std::string sourceLanguage() const = 0;
    virtual bool detectedTarget() const = 0;
    virtual float languageConfidence() const = 0;
    virtual float draftConfidence() const = 0;
};

}  // namespace ondine
