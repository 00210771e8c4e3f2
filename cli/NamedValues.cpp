/*
 * Turns command-line words into the program's value types. When a word matches nothing, it throws
 * a UsageError naming the accepted words.
 */
#include "NamedValues.h"

#include <utility>

#include "UsageError.h"
#include "platform/Text.h"

namespace ondine::cli {

AudioSourceChoice audioSourceNamed(const std::string& name) {
    if (name == "system") return {AudioSource::system, std::nullopt, "system audio"};
    if (name == "microphone") return {AudioSource::microphone, std::nullopt, "the microphone"};
    // At least one character must follow "app:", so "app:" alone is rejected. The identifier
    // becomes both the application and the description.
    if (name.starts_with("app:") && name.size() > 4) return {AudioSource::application, name.substr(4), name.substr(4)};
    throw UsageError("unknown source \"" + name +
                     "\"; choose system, microphone or app:IDENTIFIER (ondine-cli apps lists the identifiers).");
}

CaptionLanguage captionLanguageNamed(const std::string& name) {
    // The lookups run in order and the first match wins: exact code, then English title in any
    // letter case, then spoken label.
    if (auto language = CaptionLanguage::fromRawValue(name)) return *language;
    for (const CaptionLanguage language : CaptionLanguage::allCases())
        if (text::equalsIgnoringCase(language.title(), name)) return language;
    if (auto language = CaptionLanguage::languageForSpokenLabel(name)) return *language;
    throw UsageError("unknown language \"" + name + "\"; use a caption language code such as en or es.");
}

WhisperModel whisperModelNamed(const std::string& name) {
    // Only the exact raw value matches; letter case is not folded.
    if (const auto model = WhisperModel::fromRawValue(name)) return *model;
    throw UsageError("unknown model \"" + name + "\"; choose base, small, large-v3-q5_0 or large-v3.");
}

TranscriptFormat transcriptFormatNamed(const std::string& name) {
    static constexpr std::pair<std::string_view, TranscriptFormat> kNames[] = {
        {"text", TranscriptFormat::plainText},
        {"srt", TranscriptFormat::srt},
        {"bilingual-text", TranscriptFormat::bilingualText},
        {"bilingual-srt", TranscriptFormat::bilingualSRT},
    };
    // Names are compared exactly, so "SRT" is rejected.
    for (const auto& [known, format] : kNames)
        if (known == name) return format;
    throw UsageError("unknown format \"" + name + "\"; choose text, srt, bilingual-text or bilingual-srt.");
}

CaptionPerformanceMode performanceModeNamed(const std::optional<std::string>& name) {
    // A missing name gives balanced; a given name matches a mode's raw value in any letter case.
    if (!name) return CaptionPerformanceMode::balanced;
    for (const auto mode : CaptionPerformanceMode::allCases) {
        if (text::equalsIgnoringCase(CaptionPerformanceMode(mode).rawValue(), *name)) return mode;
    }
    throw UsageError("unknown mode \"" + *name + "\"; choose fast, balanced or accurate.");
}

}  // namespace ondine::cli
