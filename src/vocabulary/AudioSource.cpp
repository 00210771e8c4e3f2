/*
 * Converts each audio source to the text that is persisted and shown, and converts such text back.
 */
#include "vocabulary/AudioSource.h"

namespace ondine {

std::string_view rawValue(AudioSource source) {
    switch (source) {
        case AudioSource::system: return "System audio";
        case AudioSource::application: return "Application audio";
        case AudioSource::microphone: return "Microphone";
    }
    return {};
}

std::optional<AudioSource> audioSourceFromRawValue(std::string_view raw) {
    // Matching is exact, so a differently cased or padded string gives nullopt.
    for (AudioSource source : kAllAudioSources)
        if (rawValue(source) == raw) return source;
    return std::nullopt;
}

}  // namespace ondine
