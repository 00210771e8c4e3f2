#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace ondine {

// A 128-bit identifier. Fresh ones are random (version 4); the text form is
// the usual 8-4-4-4-12 hexadecimal in upper case, parsed in either case.
class Uuid {
public:
    Uuid() = default;  // the nil identifier
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// Identifiers from a seeded generator: the same seed gives the same
// sequence, so a recorded session replays to the same conversation.
class UuidSequence {
public:
    explicit UuidSequence(std::uint64_t seed) : generator_(seed) {}
    Uuid next();

private:
    std::mt19937_64 generator_;
};

}  // namespace ondine

template <>
struct std::hash<ondine::Uuid> {
    std::size_t operator()(const ondine::Uuid& id) const noexcept;
};
