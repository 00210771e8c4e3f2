#pragma once

#include <optional>
#include <string>

#include "vocabulary/AudioSource.h"
#include "vocabulary/CaptionLanguage.h"
#include "ledger/TranscriptFormat.h"
#include "whisper/models/CaptionPerformanceMode.h"
#include "whisper/models/WhisperModel.h"

namespace ondine::cli {

// An audio source as the commands name it: system, microphone or app:ID.
struct AudioSourceChoice {
    AudioSource source = AudioSource::system;
    std::optional<std::string> application;
    std::string description;  // "system audio", "the microphone" or the identifier
};
AudioSourceChoice audioSourceNamed(const std::string& name);

// A caption language by its code ("es", "zh-Hans") or English name
// ("Spanish", any letter case) or spoken label; a UsageError otherwise.
CaptionLanguage captionLanguageNamed(const std::string& name);

// base, small, large-v3-q5_0 or large-v3; a UsageError otherwise.
WhisperModel whisperModelNamed(const std::string& name);

// text, srt, bilingual-text or bilingual-srt; a UsageError otherwise.
TranscriptFormat transcriptFormatNamed(const std::string& name);

// fast, balanced or accurate in any letter case; balanced when not given.
CaptionPerformanceMode performanceModeNamed(const std::optional<std::string>& name);

}  // namespace ondine::cli
