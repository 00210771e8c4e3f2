#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "whisper/bridge/OndWhisper.h"
#include "whisper/bridge/WhisperBridge.h"

namespace ondine {

// Owns one model opened through the C bridge. Closing a model frees hundreds
// of megabytes to gigabytes, so the last owner never waits for it: the model
// is closed on a background thread.
class WhisperModelHandle final : public WhisperBridge {
public:
    // Opens the model file at `path`, on the GPU when ggml offers one. Throws
    // WhisperIssue (WhisperIssue::modelUnavailable) when the file is missing,
    // unreadable, not a multilingual whisper model, or too big for memory.
    static std::shared_ptr<WhisperModelHandle> open(const std::filesystem::path& path);

    explicit WhisperModelHandle(OndWhisper* pointer);
    ~WhisperModelHandle() override;
    WhisperModelHandle(const WhisperModelHandle&) = delete;
    WhisperModelHandle& operator=(const WhisperModelHandle&) = delete;

    OndWhisper* pointer() const { return pointer_; }

    bool large() const override { return large_; }
    void cancel() override;
    void finalizeClip(std::uint64_t clipID) override;
    void resetSegment() override;
    void observeSteps(std::function<void()> tick) override;
    int prepareStream(std::span<const float> samples, const ClipParams& clip) override;
    int transcribeStream(std::span<const float> samples, const ClipParams& clip) override;
    int decodeSource() override;
    int translateEnglish() override;
    int streamEnglish(EnglishPrefixSink& sink) override;
    std::string text() const override;
    std::string sourceLanguage() const override;
    bool detectedTarget() const override;
    float languageConfidence() const override;
    float draftConfidence() const override;

    // Blocks until every model released so far has been closed. For programs
    // about to exit, and for tests that count what is open.
    static void waitForClosing();

private:
    static void stepped(void* handle);

    OndWhisper* pointer_;
    bool large_;
    std::function<void()> tick_;
};

}  // namespace ondine
