/*
 * Test doubles for the speech interfaces. FakePlatform hands out one shared FakeRecognizer and
 * records each locale it was asked to load. The recognizer keeps every request it made and every
 * recognition it started, so a test can later push partial, final or error results through any
 * recognition's handler. FakeRequest logs, under its mutex, the number in each appended buffer and
 * the frames it was given, so feeding threads and the test can both touch it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AudioBuffer.h"
#include "platform/AudioFormat.h"
#include "speech/SpeechRecognizer.h"

namespace ondine::testing {

// A one-frame buffer whose single sample numbers it, so tests can follow
// every buffer to the request it went to.
inline AudioBuffer numberedBuffer(int number) {
    const float sample = static_cast<float>(number);
    return AudioBuffer(AudioFormat::mono16k(), &sample, 1);
}

// A request that keeps the numbers of the buffers it was given.
class FakeRequest final : public SpeechAudioRequest {
public:
    void append(const AudioBuffer& buffer) override {
        std::lock_guard guard(lock_);
        // An append after endAudio throws, so a caller that feeds an ended request is caught
        // instead of having the buffer recorded.
        if (ended_) throw std::logic_error("audio appended after the end of a request");
        // Only the first sample of channel 0 is read and truncated to int, which is how
        // numberedBuffer tags a buffer.
        numbers_.push_back(static_cast<int>(buffer.samples<float>(0)[0]));
        frames_ += buffer.frameLength();
    }
    void endAudio() override {
        std::lock_guard guard(lock_);
        ended_ = true;
    }
    std::vector<int> numbers() const {
        std::lock_guard guard(lock_);
        return numbers_;
    }
    bool ended() const {
        std::lock_guard guard(lock_);
        return ended_;
    }
    std::uint64_t frames() const {
        std::lock_guard guard(lock_);
        return frames_;
    }

private:
    mutable std::mutex lock_;
    std::vector<int> numbers_;
    std::uint64_t frames_ = 0;
    bool ended_ = false;
};

class FakeTask final : public SpeechRecognitionTask {
public:
    // Cancelling only sets the flag a test can check; the recognition keeps its handler, so
    // results can still be delivered through it.
    void cancel() override { cancelled = true; }
    bool cancelled = false;
};

// A recogniser whose results the test delivers by hand.
class FakeRecognizer final : public SpeechRecognizer {
public:
    struct Recognition {
        std::shared_ptr<FakeRequest> request;
        ResultHandler handler;
        std::shared_ptr<FakeTask> task;
    };

    explicit FakeRecognizer(std::string locale = "en-US") : locale_(std::move(locale)) {}

    std::string locale() const override { return locale_; }
    bool supportsOnDeviceRecognition() const override { return onDevice; }
    bool isAvailable() const override { return available; }
    // Each call adds a new request, so requests[i] is the i-th request made; unlike FakeRequest,
    // this list has no lock.
    std::shared_ptr<SpeechAudioRequest> makeRequest() override {
        requests.push_back(std::make_shared<FakeRequest>());
        return requests.back();
    }
    std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                    ResultHandler handler) override {
        auto task = std::make_shared<FakeTask>();
        // The cast expects a request that came from this fake's makeRequest.
        recognitions.push_back({std::static_pointer_cast<FakeRequest>(request), std::move(handler), task});
        return task;
    }

    // Reports through the handler of recognition `index` (the latest by default).
    void partial(const std::string& text, std::size_t index = npos) { handler(index)({text, false, std::nullopt}); }
    void final(const std::string& text, std::size_t index = npos) { handler(index)({text, true, std::nullopt}); }
    void error(SpeechRecognitionError::Kind kind, const std::string& description = "It broke.",
               std::size_t index = npos) {
        handler(index)({std::nullopt, false, SpeechRecognitionError{kind, description}});
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    bool onDevice = true;
    bool available = true;
    std::vector<std::shared_ptr<FakeRequest>> requests;
    std::vector<Recognition> recognitions;

private:
    // npos picks the latest recognition; with none recorded, size() - 1 wraps to the largest
    // size_t and at throws std::out_of_range.
    const ResultHandler& handler(std::size_t index) {
        return recognitions.at(index == npos ? recognitions.size() - 1 : index).handler;
    }
    std::string locale_;
};

// Locales and recognisers as a test sets them up.
class FakePlatform final : public SpeechRecognitionPlatform {
public:
    std::vector<std::string> supportedLocales() const override { return locales; }
    // Only locales listed in broken are refused here; makeRecognizer itself does not check broken.
    bool canMakeRecognizer(const std::string& locale) const override { return !broken.contains(locale); }
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        // The locale is recorded before the throw, so a test sees the attempt even when loading
        // fails.
        made.push_back(locale);
        if (throwsOnLoad) throw std::bad_alloc();
        return recognizer;
    }

    std::vector<std::string> locales;
    std::set<std::string> broken;
    // Every makeRecognizer call returns this same instance, so the test holds the recognizer the
    // code under test uses.
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    bool throwsOnLoad = false;
    std::vector<std::string> made;
};

}  // namespace ondine::testing
