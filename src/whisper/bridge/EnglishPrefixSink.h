#pragma once

#include <functional>
#include <string>
#include <utility>

namespace ondine {

// Receives the growing English prefixes of a streaming translation. It is the
// user data of the bridge's C callback, which hands over NUL-terminated text;
// text that is null or not valid UTF-8 is dropped without a word.
class EnglishPrefixSink {
public:
    explicit EnglishPrefixSink(std::function<void(const std::string&)> publish) : publish_(std::move(publish)) {}

    // The bridge's ond_whisper_prefix_callback; `userData` is the sink.
    static void receive(const char* text, void* userData);
    // The same for text already in hand.
    void receive(const char* text);

private:
    std::function<void(const std::string&)> publish_;
};

}  // namespace ondine
