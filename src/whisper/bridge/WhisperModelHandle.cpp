/*
 * Implements WhisperModelHandle by forwarding each WhisperBridge call to the C bridge on one held
 * OndWhisper pointer. ClipParams become C parameters whose strings point into the caller's
 * ClipParams. Destruction does not close the model itself: it hands the pointer to a process-wide
 * ModelCloser, which closes models one at a time on a serial queue. The closer counts pending
 * closes so waitForClosing can block until none remain.
 */
#include "whisper/bridge/WhisperModelHandle.h"

#include <condition_variable>
#include <mutex>

#include "platform/SerialQueue.h"
#include "whisper/bridge/EnglishPrefixSink.h"
#include "whisper/bridge/WhisperIssue.h"

namespace ondine {

namespace {

// Closes released models one after another, away from whoever released
// them. Models still waiting when the program exits are left to the system.
class ModelCloser {
public:
    static ModelCloser& shared() {
        static ModelCloser closer;
        return closer;
    }
    void close(OndWhisper* model) {
        {
            const std::lock_guard guard(lock_);
            // Counted before posting, so a waitUntilIdle right after close cannot see zero before
            // this model's close has run.
            ++pending_;
        }
        queue_.post([this, model] {
            ond_whisper_close(model);
            const std::lock_guard guard(lock_);
            --pending_;
            // Waiters recheck pending_ under the lock, so two closes posted back to back release
            // them only after both have finished.
            if (pending_ == 0) idle_.notify_all();
        });
    }
    void waitUntilIdle() {
        std::unique_lock lock(lock_);
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int pending_ = 0;
    // Declared last: its destructor joins the thread before the rest goes.
    SerialQueue queue_{"ondine.close"};
};

// The C bridge's parameters over `clip`'s strings, which outlive the call.
ond_whisper_clip_params bridgeParams(const WhisperBridge::ClipParams& clip) {
    // Starting from the defaults leaves any field of the C struct not set below at its default.
    ond_whisper_clip_params params = ond_whisper_clip_default_params();
    params.language = clip.language.c_str();
    params.target = clip.target.c_str();
    params.detect = clip.detect;
    params.final_clip = clip.finalClip;
    params.clip_id = clip.clipID;
    return params;
}

}  // namespace

std::shared_ptr<WhisperModelHandle> WhisperModelHandle::open(const std::filesystem::path& path) {
    OndWhisper* model = ond_whisper_open(path.c_str(), ond_whisper_gpu_available());
    // Every null from ond_whisper_open, whether the file is missing or unreadable or the model is
    // malformed or English-only, becomes the same single sentence.
    if (!model) throw WhisperIssue(std::string(WhisperIssue::modelUnavailable));
    return std::make_shared<WhisperModelHandle>(model);
}

WhisperModelHandle::WhisperModelHandle(OndWhisper* pointer)
    : pointer_(pointer), large_(ond_whisper_large_model(pointer)) {}

WhisperModelHandle::~WhisperModelHandle() { ModelCloser::shared().close(pointer_); }

void WhisperModelHandle::waitForClosing() { ModelCloser::shared().waitUntilIdle(); }

void WhisperModelHandle::cancel() { ond_whisper_cancel(pointer_); }

void WhisperModelHandle::finalizeClip(std::uint64_t clipID) { ond_whisper_finalize_clip(pointer_, clipID); }

void WhisperModelHandle::resetSegment() { ond_whisper_reset_segment(pointer_); }

void WhisperModelHandle::observeSteps(std::function<void()> tick) {
    tick_ = std::move(tick);
    // The bridge keeps only `this`, so the function lives in tick_; an empty tick removes the
    // callback instead of leaving stepped to call an empty function.
    ond_whisper_set_step_callback(pointer_, tick_ ? &WhisperModelHandle::stepped : nullptr, this);
}

void WhisperModelHandle::stepped(void* handle) {
    // Called from inside whisper.cpp: nothing may unwind through it.
    try {
        static_cast<WhisperModelHandle*>(handle)->tick_();
    } catch (...) {
    }
}

int WhisperModelHandle::prepareStream(std::span<const float> samples, const ClipParams& clip) {
    // The C bridge takes an int count and fails clips shorter than 16000 samples.
    return ond_whisper_prepare_stream(pointer_, samples.data(), static_cast<int>(samples.size()), bridgeParams(clip));
}

int WhisperModelHandle::transcribeStream(std::span<const float> samples, const ClipParams& clip) {
    return ond_whisper_transcribe_stream(pointer_, samples.data(), static_cast<int>(samples.size()),
                                         bridgeParams(clip));
}

int WhisperModelHandle::decodeSource() { return ond_whisper_decode_source(pointer_); }

int WhisperModelHandle::translateEnglish() { return ond_whisper_translate_english(pointer_); }

int WhisperModelHandle::streamEnglish(EnglishPrefixSink& sink) {
    // The sink goes in as user data; it only has to outlive this call, because the decode runs
    // synchronously inside it.
    return ond_whisper_stream_english(pointer_, &EnglishPrefixSink::receive, &sink);
}

// Copied, since the bridge's string stays valid only until the object's next decode, prepare or
// close.
std::string WhisperModelHandle::text() const { return ond_whisper_text(pointer_); }

std::string WhisperModelHandle::sourceLanguage() const { return ond_whisper_source_language(pointer_); }

bool WhisperModelHandle::detectedTarget() const { return ond_whisper_detected_target(pointer_); }

float WhisperModelHandle::languageConfidence() const { return ond_whisper_language_confidence(pointer_); }

float WhisperModelHandle::draftConfidence() const { return ond_whisper_draft_confidence(pointer_); }

}  // namespace ondine
