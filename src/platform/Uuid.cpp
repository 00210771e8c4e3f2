/*
 * Makes, parses and prints 128-bit identifiers as 36-character text: hex pairs with dashes after
 * the 4th, 6th, 8th and 10th bytes. Random ones fill 16 bytes from a 64-bit Mersenne Twister,
 * either one per thread or the one a UuidSequence owns, then set the version-4 and variant bits.
 * Parsing accepts either hex case, but printing writes uppercase.
 */
#include "platform/Uuid.h"

#include <random>

namespace ondine {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Character offsets of the dashes in the 8-4-4-4-12 layout.
bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

namespace {

Uuid drawn(std::mt19937_64& generator) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t value = generator();
        // Each draw supplies eight bytes, lowest first, so two draws fill all 16.
        for (std::size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    // Keeps the low nibble and sets the high one to 4, e.g. 0xA7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Forces the top two bits to 10, e.g. 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

}  // namespace

Uuid Uuid::random() {
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    return drawn(generator);
}

Uuid UuidSequence::next() { return drawn(generator_); }

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    // With the length fixed at 36 and dashes at even offsets, each pair read at i and i+1 stays in
    // bounds, and exactly 16 bytes are filled.
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes_[i] >> 4]);
        text.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return text;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace ondine

std::size_t std::hash<ondine::Uuid>::operator()(const ondine::Uuid& id) const noexcept {
    std::size_t h = 0;
    // Unsigned arithmetic wraps on overflow, so long inputs mix without error.
    for (auto b : id.bytes()) h = h * 131 + b;
    return h;
}
