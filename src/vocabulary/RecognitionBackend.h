#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ondine {

// Which recogniser turns audio into captions: whisper models, or the
// system's speech recogniser (PocketSphinx on Linux). The raw value is
// persisted and shown in the engine picker.
enum class RecognitionBackend { whisper, systemSpeech };

inline constexpr std::array<RecognitionBackend, 2> kAllRecognitionBackends{RecognitionBackend::whisper,
                                                                          RecognitionBackend::systemSpeech};

std::string_view rawValue(RecognitionBackend backend);  // "Whisper", "System Speech"
std::optional<RecognitionBackend> recognitionBackendFromRawValue(std::string_view raw);

}  // namespace ondine
