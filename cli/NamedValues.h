#pragma once

#include <optional>
#include <string>

#include "vocabulary/CaptionLanguage.h"
#include "whisper/models/CaptionPerformanceMode.h"

namespace ondine::cli {

// A caption language by its code ("es", "zh-Hans") or English name
// ("Spanish", any letter case) or spoken label; a UsageError otherwise.
CaptionLanguage captionLanguageNamed(const std::string& name);

// fast, balanced or accurate in any letter case; balanced when not given.
CaptionPerformanceMode performanceModeNamed(const std::optional<std::string>& name);

}  // namespace ondine::cli
