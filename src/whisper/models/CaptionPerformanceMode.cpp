/*
 * Converts caption performance modes to and from their stored names, and restores the user's mode
 * from preferences, deriving it once from an older model choice when no valid name is stored.
 */
#include "whisper/models/CaptionPerformanceMode.h"

#include <string>

#include "platform/PreferencesStore.h"
#include "whisper/models/WhisperModel.h"

namespace ondine {

// The match is exact, so a name in another letter case, such as "fast", gives nothing.
std::optional<CaptionPerformanceMode> CaptionPerformanceMode::fromRawValue(std::string_view raw) {
    for (const Case mode : allCases) {
        if (CaptionPerformanceMode(mode).rawValue() == raw) return CaptionPerformanceMode(mode);
    }
    return std::nullopt;
}

std::string_view CaptionPerformanceMode::rawValue() const {
    switch (value_) {
        case fast: return "Fast";
        case balanced: return "Balanced";
        case accurate: return "Accurate";
    }
    // Reached only when value_ holds a number outside the three cases; the default name is
    // returned then.
    return "Balanced";
}

CaptionPerformanceMode CaptionPerformanceMode::restore(PreferencesStore& defaults,
                                                       std::optional<WhisperModel> legacyModel) {
    // A stored but unrecognised name falls through to the derivation below, which then overwrites
    // it.
    if (const auto stored = defaults.getString(preferenceKey)) {
        if (const auto mode = fromRawValue(*stored)) return *mode;
    }
    CaptionPerformanceMode mode = balanced;
    // Without a legacy model the mode stays balanced; for example, a base model gives fast.
    if (legacyModel) {
        switch (legacyModel->value()) {
            case WhisperModel::base: mode = fast; break;
            case WhisperModel::small: mode = balanced; break;
            case WhisperModel::largeV3Q5:
            case WhisperModel::largeV3: mode = accurate; break;
        }
    }
    // Stored once so the older setting is not consulted again; a failed write
    // only means the same derivation happens next time.
    defaults.setString(preferenceKey, std::string(mode.rawValue()));
    return mode;
}

}  // namespace ondine
