#pragma once

// A whisper model for tests: every call answers with the next reply the test
// scripted for that kind of call, and is recorded with its arguments. It keeps
// the C bridge's rules that callers rely on: a cancelled model fails every
// later prepare and decode until resetSegment; a prepare for a clip already
// declared final reports it superseded; text is empty after anything but a
// successful decode; "no confident language" from transcribeStream comes back
// as success with empty text. A gate can hold decodes until the test releases
// them (or the model is cancelled or the clip finalised), for threaded tests.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "whisper/bridge/EnglishPrefixSink.h"
#include "whisper/bridge/WhisperBridge.h"

namespace ondine::testing {

class ScriptedBridge final : public WhisperBridge {
public:
    enum class Call { prepare, transcribe, decodeSource, translate, streamEnglish };

    // What one call answers. Language fields matter for prepare and
    // transcribe, text and draft confidence for everything that decodes.
    struct Reply {
        int result = ready;
        std::string text;
        // Unset: the language asked for.
        std::optional<std::string> sourceLanguage;
        // Unset: whether the source language is the target.
        std::optional<bool> detectedTarget;
        float languageConfidence = 1.0f;
        float draftConfidence = 0.9f;
        // Published one after another while streamEnglish decodes.
        std::vector<std::string> prefixes;
    };

    // One call as the caller made it.
    struct Record {
        std::string model;  // the name this bridge was given
        Call call = Call::prepare;
        std::string language;
        std::string target;
        bool detect = false;
        bool finalClip = false;
        std::uint64_t clipID = 0;  // the abort identifier passed in
        std::size_t samples = 0;
        std::string threadName;
    };

    // Shared by several bridges when a test wants their calls in one order.
    struct Log {
        std::mutex mutex;
        std::vector<Record> records;
    };

    explicit ScriptedBridge(std::string name = "primary", bool large = false, std::shared_ptr<Log> log = nullptr)
        : name_(std::move(name)), large_(large), log_(log ? std::move(log) : std::make_shared<Log>()) {}

    // Queues `reply` for the next call of kind `call` that has none queued
    // before it. An unscripted call succeeds with empty text.
    void script(Call call, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[call].push_back(std::move(reply));
    }
    // Shorthand for a transcription that succeeds with `text`.
    void scriptTranscription(std::string text, float draftConfidence = 0.9f, std::string language = {},
                             float languageConfidence = 1.0f) {
        Reply reply;
        reply.text = std::move(text);
        reply.draftConfidence = draftConfidence;
        if (!language.empty()) reply.sourceLanguage = std::move(language);
        reply.languageConfidence = languageConfidence;
        script(Call::transcribe, std::move(reply));
    }

    // Runs after each call is recorded, outside the bridge's lock, on the
    // calling thread: lets a test act "while whisper decodes".
    void onCall(std::function<void(const Record&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    // From now on prepare and transcribe wait until release(), cancel() or
    // the finalisation of their clip.
    void holdDecodes() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits (really) until a decode is held at the gate; false after `limit`.
    bool waitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return held_ > 0; });
    }

    std::vector<Record> calls() const {
        std::lock_guard lock(log_->mutex);
        std::vector<Record> own;
        for (const auto& record : log_->records)
            if (record.model == name_) own.push_back(record);
        return own;
    }
    std::vector<Record> calls(Call kind) const {
        std::vector<Record> matching;
        for (auto& record : calls())
            if (record.call == kind) matching.push_back(std::move(record));
        return matching;
    }
    int cancelCount() const {
        std::lock_guard lock(mutex_);
        return cancels_;
    }
    std::vector<std::uint64_t> finalizedClips() const {
        std::lock_guard lock(mutex_);
        return finalized_;
    }
    // What whisper does each time an encoder run or a token is done: tells
    // whoever observes the steps. For the decoding thread, from a hook.
    void step() {
        std::function<void()> tick;
        {
            std::lock_guard lock(mutex_);
            tick = tick_;
        }
        if (tick) tick();
    }

    // WhisperBridge.
    bool large() const override { return large_; }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        ++cancels_;
        changed_.notify_all();
    }
    void finalizeClip(std::uint64_t clipID) override {
        std::lock_guard lock(mutex_);
        finalized_.push_back(clipID);
        highestFinalized_ = clipID;
        changed_.notify_all();
    }
    void resetSegment() override {
        std::lock_guard lock(mutex_);
        cancelled_ = false;
        highestFinalized_ = 0;
        currentClip_ = 0;
    }
    void observeSteps(std::function<void()> tick) override {
        std::lock_guard lock(mutex_);
        tick_ = std::move(tick);
    }
    int prepareStream(std::span<const float> samples, const ClipParams& clip) override {
        return prepareLike(Call::prepare, samples, clip);
    }
    int transcribeStream(std::span<const float> samples, const ClipParams& clip) override {
        return prepareLike(Call::transcribe, samples, clip);
    }
    int decodeSource() override { return decode(Call::decodeSource, nullptr); }
    int translateEnglish() override { return decode(Call::translate, nullptr); }
    int streamEnglish(EnglishPrefixSink& sink) override { return decode(Call::streamEnglish, &sink); }

    std::string text() const override {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::string sourceLanguage() const override {
        std::lock_guard lock(mutex_);
        return sourceLanguage_;
    }
    bool detectedTarget() const override {
        std::lock_guard lock(mutex_);
        return detectedTarget_;
    }
    float languageConfidence() const override {
        std::lock_guard lock(mutex_);
        return languageConfidence_;
    }
    float draftConfidence() const override {
        std::lock_guard lock(mutex_);
        return draftConfidence_;
    }

private:
    static std::string currentThreadName() {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return name;
    }

    // Records the call, runs the hook, and hands back the reply to give.
    Reply enter(Record record) {
        record.model = name_;
        record.threadName = currentThreadName();
        {
            std::lock_guard lock(log_->mutex);
            log_->records.push_back(record);
        }
        std::function<void(const Record&)> hook;
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
            auto& queued = replies_[record.call];
            if (!queued.empty()) {
                reply = std::move(queued.front());
                queued.pop_front();
            }
        }
        if (hook) hook(record);
        return reply;
    }

    bool superseded() const { return currentClip_ != 0 && highestFinalized_ >= currentClip_; }

    int prepareLike(Call call, std::span<const float> samples, const ClipParams& clip) {
        const Reply reply =
            enter({{}, call, clip.language, clip.target, clip.detect, clip.finalClip, clip.clipID, samples.size(), {}});
        std::unique_lock lock(mutex_);
        text_.clear();
        draftConfidence_ = 0.0f;
        currentClip_ = clip.clipID;
        if (holding_) {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_ || cancelled_ || superseded(); });
            --held_;
        }
        if (samples.size() < 16000 || cancelled_) return failed;
        if (superseded()) return WhisperBridge::superseded;
        sourceLanguage_ = reply.sourceLanguage.value_or(clip.language);
        detectedTarget_ = reply.detectedTarget.value_or(sourceLanguage_ == clip.target);
        languageConfidence_ = reply.languageConfidence;
        if (call == Call::prepare) return reply.result;
        // transcribeStream: no confident language is success with nothing said.
        if (reply.result == noLanguage) return ready;
        if (reply.result != ready) return reply.result;
        text_ = reply.text;
        draftConfidence_ = reply.draftConfidence;
        return ready;
    }

    int decode(Call call, EnglishPrefixSink* sink) {
        const Reply reply = enter({{}, call, {}, {}, false, false, 0, 0, {}});
        {
            std::lock_guard lock(mutex_);
            text_.clear();
            draftConfidence_ = 0.0f;
            if (cancelled_) return failed;
        }
        // The sink calls back into the decoder: never under the bridge's lock.
        if (sink)
            for (const auto& prefix : reply.prefixes) sink->receive(prefix.c_str());
        std::lock_guard lock(mutex_);
        if (superseded()) return WhisperBridge::superseded;
        if (reply.result != ready) return reply.result;
        text_ = reply.text;
        draftConfidence_ = reply.draftConfidence;
        return ready;
    }

    const std::string name_;
    const bool large_;
    std::shared_ptr<Log> log_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Call, std::deque<Reply>> replies_;
    std::function<void(const Record&)> hook_;
    std::function<void()> tick_;
    bool holding_ = false;
    int held_ = 0;
    bool cancelled_ = false;
    int cancels_ = 0;
    std::vector<std::uint64_t> finalized_;
    std::uint64_t highestFinalized_ = 0;
    std::uint64_t currentClip_ = 0;
    std::string text_;
    std::string sourceLanguage_;
    bool detectedTarget_ = false;
    float languageConfidence_ = 1.0f;
    float draftConfidence_ = 0.0f;
};

}  // namespace ondine::testing
