/*
 * Forwards NUL-terminated English prefixes from the bridge's C callback to the stored publish
 * function, copying each into a std::string after dropping null text, a sink without a publish
 * function, and invalid UTF-8.
 */
#include "whisper/bridge/EnglishPrefixSink.h"

#include <cstring>

#include "platform/Text.h"

namespace ondine {

void EnglishPrefixSink::receive(const char* text, void* userData) {
    if (userData) static_cast<EnglishPrefixSink*>(userData)->receive(text);
}

void EnglishPrefixSink::receive(const char* text) {
    if (!text || !publish_) return;
    const std::string_view view(text, std::strlen(text));
    if (!text::isValidUtf8(view)) return;
    publish_(std::string(view));
}

}  // namespace ondine
