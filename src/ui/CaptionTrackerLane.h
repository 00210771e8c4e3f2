#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ondine {

// Which of a caption's two texts the reading marker follows.
class CaptionTrackerLane {
public:
    enum Case : std::uint8_t { source, translation };

    constexpr CaptionTrackerLane(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }

    // The English side when English is spoken into another language (that is
    // what the reader is following along with), otherwise the translation
    // whenever there is one; no lane when both texts are empty.
    static std::optional<CaptionTrackerLane> forCaption(std::string_view sourceText, std::string_view translationText,
                                                        bool sourceIsEnglish, bool targetIsEnglish);

    friend constexpr bool operator==(CaptionTrackerLane, CaptionTrackerLane) = default;

private:
    Case value_;
};

}  // namespace ondine
