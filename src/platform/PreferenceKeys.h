#pragma once

#include <string_view>

namespace ondine {

// Every key Ondine stores in its preferences (PreferencesStore), with the
// form of its value and what an absent or unusable value means. The
// application and the command-line tool share these through one settings
// file, so the keys and value forms must not change.
struct PreferenceKeys {
    // Session settings, read once when the session controller starts and
    // written whenever the setting changes.

    // String: an AudioSource raw value ("System audio", "Application audio",
    // "Microphone"). Default: system audio.
    static constexpr std::string_view audioSource = "audioSource";
    // String: the chosen application's identifier. Default: empty (none).
    static constexpr std::string_view applicationID = "applicationBundleID";
    // String: a CaptionLanguage raw value ("es", "zh-Hans", …). Default: Spanish.
    static constexpr std::string_view spoken = "spoken";
    // String: a CaptionLanguage raw value. Default: English.
    static constexpr std::string_view target = "target";
    // Bool. Default: true when "spoken" is absent, else false.
    static constexpr std::string_view autoDetect = "autoDetect";
    // String: a RecognitionBackend raw value ("Whisper", "System Speech").
    // Default: whisper.
    static constexpr std::string_view engine = "engine";
    // String: the whisper model's file name ("ggml-base.bin"); the model's raw
    // value ("base") is accepted on reading, the file name is always written.
    // Default: the base model.
    static constexpr std::string_view whisperSize = "whisperSize";
    // String: a CaptionPerformanceMode raw value ("Fast", "Balanced",
    // "Accurate"). When absent or unknown it is derived from the stored model
    // (base → Fast, small → Balanced, either large model → Accurate, none →
    // Balanced) and stored.
    static constexpr std::string_view captionPerformanceMode = "captionPerformanceMode";
    // Bool: group captions by speaker. Default: false.
    static constexpr std::string_view identifyVoices = "identifyVoices";
    // Bool: show the floating captions when a run starts. Default: true.
    static constexpr std::string_view showFloatingDuringCapture = "showFloatingDuringCapture";

    // Saved voices: bool, match new speakers against saved voices. Default: false.
    static constexpr std::string_view matchExplicitSavedVoices = "matchExplicitSavedVoices";

    // Appearance, shared by the floating panel and the main window.
    // Double 0…1 (slider steps of 0.05): the floating panel's background opacity.
    static constexpr std::string_view floatingBackgroundOpacity = "floatingBackgroundOpacity";
    // Double 0.8…1.25 (slider steps of 0.05): the floating captions' text size factor.
    static constexpr std::string_view floatingTextScale = "floatingTextScale";
    // Bool: show the reading-cat marker.
    static constexpr std::string_view showReadingCat = "showReadingCat";
    // Ondine's own "Reduce motion" appearance setting, on top of the desktop's.
    static constexpr std::string_view reduceMotion = "reduceMotion";

    // Defaults of the keys whose value is not a vocabulary of another subsystem.
    static constexpr bool defaultIdentifyVoices = false;
    static constexpr bool defaultShowFloatingDuringCapture = true;
    static constexpr bool defaultMatchExplicitSavedVoices = false;
    static constexpr double defaultFloatingBackgroundOpacity = 0.96;
    static constexpr double defaultFloatingTextScale = 1.0;
    static constexpr bool defaultShowReadingCat = true;
    static constexpr bool defaultReduceMotion = false;
};

}  // namespace ondine
