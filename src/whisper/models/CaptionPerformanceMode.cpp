#include "whisper/models/CaptionPerformanceMode.h"

namespace ondine {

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
    return "Balanced";
}

}  // namespace ondine
