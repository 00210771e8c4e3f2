/*
 * Reads a Git LFS pointer text line by line into its SHA-256 and size, throwing LfsPointerError
 * through refuse() at the first problem. Each line must end in a newline and splits at its first
 * space into key and value. The first line must be the version line; oid and size lines may follow
 * in any order, other keys are skipped, and a repeated oid or size line overwrites the earlier
 * one.
 */
#include "platform/LfsPointer.h"

#include <charconv>
#include <optional>

namespace ondine {
namespace {

constexpr std::string_view kVersion = "https://git-lfs.github.com/spec/v1";

bool isLowerHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

[[noreturn]] void refuse(std::string_view what) {
    throw LfsPointerError("The model host's pointer file " + std::string(what) + ".");
}

}  // namespace

LfsPointer LfsPointer::parse(std::string_view text) {
    // The length is checked before any scanning, so a large file mistaken for a pointer is refused
    // at once.
    if (text.size() > kMaximumSize) refuse("is too long to be a pointer");
    std::optional<std::string> oid;
    std::optional<std::uint64_t> size;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A final line without its newline is refused, even when every key is otherwise present.
        if (end == std::string_view::npos) refuse("does not end its last line");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t space = line.find(' ');
        // A space at position 0 would give an empty key.
        if (space == std::string_view::npos || space == 0) refuse("has a line without a key and a value");
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        if (first) {
            if (key != "version" || value != kVersion) refuse("does not begin with the Git LFS version line");
            first = false;
        } else if (key == "oid") {
            constexpr std::string_view prefix = "sha256:";
            // A value without the "sha256:" prefix yields an empty digest, which then fails the
            // 64-digit check.
            const std::string_view hex = value.substr(0, prefix.size()) == prefix ? value.substr(prefix.size()) : "";
            if (hex.size() != 64 || !isLowerHex(hex)) refuse("has no valid SHA-256");
            oid = std::string(hex);
        } else if (key == "size") {
            std::uint64_t bytes = 0;
            const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
            // Trailing characters ("12 " or "12abc") leave rest short of the end, and a number
            // past the uint64 range sets an error.
            if (error != std::errc() || rest != value.data() + value.size() || value.empty()) refuse("has no valid size");
            size = bytes;
        }
    }
    // The flag is still set only when the loop never ran, that is, for empty text.
    if (first) refuse("is empty");
    if (!oid) refuse("has no SHA-256");
    if (!size) refuse("has no size");
    return LfsPointer{*oid, *size};
}

}  // namespace ondine
