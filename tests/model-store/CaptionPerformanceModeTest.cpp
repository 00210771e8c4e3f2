/*
 * Checks how CaptionPerformanceMode is restored from preferences, along with its raw values and
 * preview timings. In the first test, a stored value naming a mode in exact case wins. Otherwise
 * the mode comes from the optional legacy WhisperModel: base gives fast, small gives balanced,
 * both large models give accurate, and none gives balanced. Every case writes the resulting raw
 * value back under "captionPerformanceMode".
 */
#include "whisper/models/CaptionPerformanceMode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/InMemoryPreferences.h"
#include "whisper/models/WhisperModel.h"

namespace ondine {
namespace {

TEST(CaptionPerformanceModeTest, RestoresTheStoredModeOrDerivesAndStoresIt) {
    struct Case {
        std::optional<PreferenceValue> stored;
        std::optional<WhisperModel> legacy;
        CaptionPerformanceMode expected;
    };
    const std::vector<Case> cases{
        {std::string("Accurate"), WhisperModel::base, CaptionPerformanceMode::accurate},
        {std::string("Fast"), std::nullopt, CaptionPerformanceMode::fast},
        {std::nullopt, WhisperModel::base, CaptionPerformanceMode::fast},
        {std::nullopt, WhisperModel::small, CaptionPerformanceMode::balanced},
        {std::nullopt, WhisperModel::largeV3Q5, CaptionPerformanceMode::accurate},
        {std::nullopt, WhisperModel::largeV3, CaptionPerformanceMode::accurate},
        {std::nullopt, std::nullopt, CaptionPerformanceMode::balanced},
        // Unknown or mistyped values are replaced by the derived mode.
        {std::string("fast"), WhisperModel::largeV3, CaptionPerformanceMode::accurate},
        {std::int64_t{2}, std::nullopt, CaptionPerformanceMode::balanced},
    };
    for (const auto& c : cases) {
        InMemoryPreferences defaults;
        // The value is stored only when the case has one, so nullopt means the key is absent.
        if (c.stored) defaults.store("captionPerformanceMode", c.stored);
        const auto restored = CaptionPerformanceMode::restore(defaults, c.legacy);
        // The legacy model's raw value identifies which case failed.
        EXPECT_EQ(restored, c.expected) << (c.legacy ? c.legacy->rawValue() : "no legacy model");
        EXPECT_EQ(defaults.getString("captionPerformanceMode"), std::string(c.expected.rawValue()));
    }
}

TEST(CaptionPerformanceModeTest, RawValuesAndPreviewTimings) {
    struct Case {
        CaptionPerformanceMode mode;
        std::string raw;
        std::int64_t firstPreview;
    };
    for (const auto& c : {Case{CaptionPerformanceMode::fast, "Fast", 10880},
                          Case{CaptionPerformanceMode::balanced, "Balanced", 12800},
                          Case{CaptionPerformanceMode::accurate, "Accurate", 12800}}) {
        EXPECT_EQ(c.mode.rawValue(), c.raw);
        EXPECT_EQ(CaptionPerformanceMode::fromRawValue(c.raw), c.mode);
        EXPECT_EQ(c.mode.firstPreview(), c.firstPreview);
    }
    // Parsing is case-sensitive: lowercase "balanced" yields no mode.
    EXPECT_FALSE(CaptionPerformanceMode::fromRawValue("balanced"));
}

}  // namespace
}  // namespace ondine
