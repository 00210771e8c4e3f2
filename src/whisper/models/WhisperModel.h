#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondine {

// The four whisper models Ondine can use. The raw value is the identifier
// that is stored and typed on the command line.
class WhisperModel {
public:
    enum Case : std::uint8_t { base, small, largeV3Q5, largeV3 };

    constexpr WhisperModel(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }

    static constexpr std::array<Case, 4> allCases{base, small, largeV3Q5, largeV3};
    static std::optional<WhisperModel> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;  // "base", "small", "large-v3-q5_0", "large-v3"
    std::string_view title() const;     // "Whisper Base", …
    std::uint64_t byteCount() const;
    std::string_view sha256() const;    // lower-case hexadecimal
    std::string filename() const;       // "ggml-" + raw value + ".bin"

    friend constexpr bool operator==(WhisperModel, WhisperModel) = default;

private:
    Case value_;
};

}  // namespace ondine
