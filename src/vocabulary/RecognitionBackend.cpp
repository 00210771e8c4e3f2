/*
 * Converts each recognition backend to the text that is persisted and shown, and converts such
 * text back.
 */
#include "vocabulary/RecognitionBackend.h"

namespace ondine {

std::string_view rawValue(RecognitionBackend backend) {
    switch (backend) {
        case RecognitionBackend::whisper: return "Whisper";
        case RecognitionBackend::systemSpeech: return "System Speech";
    }
    return {};
}

std::optional<RecognitionBackend> recognitionBackendFromRawValue(std::string_view raw) {
    // Matching is exact, so a differently cased or padded string gives nullopt.
    for (RecognitionBackend backend : kAllRecognitionBackends)
        if (rawValue(backend) == raw) return backend;
    return std::nullopt;
}

}  // namespace ondine
