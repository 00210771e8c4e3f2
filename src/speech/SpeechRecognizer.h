#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioBuffer.h"

namespace ondine {

// The narrow interface the speech engine drives: a recogniser for one locale
// that recognises buffer-fed requests one after another, reporting partial
// and final text. PocketSphinx serves it on Linux; tests use a scripted fake.

// Audio for one recognition request. Buffers of any format are accepted in
// the order they arrive; endAudio() says no more will come.
class SpeechAudioRequest {
public:
    virtual ~SpeechAudioRequest() = default;
    // Any thread (the audio thread calls it); copies the buffer and returns at once.
    virtual void append(const AudioBuffer& buffer) = 0;
    // Any thread. Buffers appended after this are ignored.
    virtual void endAudio() = 0;
};

// A recogniser's failure, sorted by what the engine does about it.
struct SpeechRecognitionError {
    enum class Kind {
        noSpeech,      // the request ended without anything heard: start the next one
        transient,     // the recogniser hiccupped: retry with a back-off
        modelMissing,  // the language's model is gone: the user must install it
        other,         // anything else: stop and show `description`
    };
    Kind kind = Kind::other;
    std::string description;  // one sentence
};

// One report of a recognition task: the whole text of the request so far
// (trimmed; none when the recogniser has none), whether it is the last, or an
// error that ends the task.
struct SpeechRecognitionResult {
    std::optional<std::string> text;
    bool isFinal = false;
    std::optional<SpeechRecognitionError> error;
};

class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Any thread. The task stops soon and reports nothing more.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    // Called on a thread of the recogniser's choice, never the audio thread.
    using ResultHandler = std::function<void(SpeechRecognitionResult)>;

    virtual ~SpeechRecognizer() = default;

    // The locale it recognises, as a BCP 47 identifier ("en-US").
    virtual std::string locale() const = 0;
    // Whether it recognises on this computer without a network service.
    virtual bool supportsOnDeviceRecognition() const = 0;
    // Whether it can take requests right now.
    virtual bool isAvailable() const = 0;

    virtual std::shared_ptr<SpeechAudioRequest> makeRequest() = 0;
    // Starts recognising `request` (one made by this recogniser); reports
    // through `handler` until a final result or an error, or until cancelled.
    virtual std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                            ResultHandler handler) = 0;

    // Blocks until everything appended to the request being recognised has
    // been recognised and its results handed to the handler; tells whether
    // the recogniser did any work since the last call. Running a file on the
    // audio's own clock needs this; a live run never waits.
    virtual bool waitUntilCaughtUp() { return false; }
};

// What serves recognition on this computer: the locales it knows and a
// recogniser for each.
class SpeechRecognitionPlatform {
public:
    virtual ~SpeechRecognitionPlatform() = default;
    // Identifiers of the locales with a recogniser on this computer.
    virtual std::vector<std::string> supportedLocales() const = 0;
    // Whether a recogniser for `locale` can be made now (its model is whole),
    // without making one.
    virtual bool canMakeRecognizer(const std::string& locale) const = 0;
    // Makes a recogniser for `locale`, or none. Slow (it loads a model): call
    // it off the main queue.
    virtual std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) = 0;
};

}  // namespace ondine
