/*
 * The whole of /proc/meminfo is read into a string and handed to the text parser, which finds the
 * MemAvailable line and converts its kibibytes to bytes; the parser also accepts any other text of
 * the same shape.
 */
#include "platform/SystemMemory.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace ondine {

std::optional<std::uint64_t> availableMemoryBytes() {
    std::ifstream file("/proc/meminfo");
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return availableMemoryBytes(text.str());
}

std::optional<std::uint64_t> availableMemoryBytes(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    std::size_t at = 0;
    // Moves from line start to line start until one begins with the key; text without such a line
    // yields nothing.
    while (at < meminfo.size() && meminfo.compare(at, key.size(), key) != 0) {
        at = meminfo.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    if (at >= meminfo.size()) return std::nullopt;
    // "MemAvailable:     812344 kB" skips the spaces, parses 812344 and returns 812344 × 1024 =
    // 831840256.
    std::size_t digits = meminfo.find_first_not_of(' ', at + key.size());
    if (digits == std::string_view::npos) return std::nullopt;
    std::uint64_t kibibytes = 0;
    const char* end = meminfo.data() + meminfo.size();
    const auto [next, error] = std::from_chars(meminfo.data() + digits, end, kibibytes);
    if (error != std::errc() || next == meminfo.data() + digits) return std::nullopt;
    // The kernel writes every figure of this file in kibibytes, labelled "kB".
    const std::string_view unit = std::string_view(next, static_cast<std::size_t>(end - next)).substr(0, 3);
    if (unit != " kB") return std::nullopt;
    // Figures too large to multiply by 1024 without overflowing yield nothing.
    if (kibibytes > UINT64_MAX / 1024) return std::nullopt;
    return kibibytes * 1024;
}

}  // namespace ondine
