#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondine {

class PreferencesStore;
class WhisperModel;

// How much latency the user trades for accuracy. The position (0, 1, 2)
// indexes the segmenter's and decoder's tables; the raw value is the name
// shown to the user and what is stored.
class CaptionPerformanceMode {
public:
    enum Case : std::uint8_t { fast, balanced, accurate };

    constexpr CaptionPerformanceMode(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }
    constexpr int position() const { return static_cast<int>(value_); }

    static constexpr std::string_view preferenceKey = "captionPerformanceMode";

    static constexpr std::array<Case, 3> allCases{fast, balanced, accurate};
    static std::optional<CaptionPerformanceMode> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    // Utterance length, in samples at 16 kHz, at which the first partial clip is due.
    constexpr std::int64_t firstPreview() const { return value_ == fast ? 10880 : 12800; }

    // The stored mode when there is a valid one; otherwise the mode that fits
    // the model chosen under the older settings, which is then stored so the
    // derivation happens once.
    static CaptionPerformanceMode restore(PreferencesStore& defaults, std::optional<WhisperModel> legacyModel);

    friend constexpr bool operator==(CaptionPerformanceMode, CaptionPerformanceMode) = default;

private:
    Case value_;
};

}  // namespace ondine
