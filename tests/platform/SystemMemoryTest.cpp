/*
 * Checks availableMemoryBytes. Given meminfo-style text, it returns the MemAvailable value
 * converted from kB to bytes, or nullopt when the line, number or unit is unusable. Without an
 * argument it reads the machine's own figure.
 */
#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <optional>

namespace ondine {
namespace {

// Example: 786432 kB × 1024 = 805306368 bytes. A unit other than kB, a key with a prefix, and a
// number too large for 64 bits are all rejected.
TEST(SystemMemoryTest, ReadsMemAvailableInBytes) {
    const struct {
        const char* meminfo;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"MemTotal:       24568312 kB\nMemFree:         1234 kB\nMemAvailable:    786432 kB\nBuffers: 1 kB\n",
         786432ull * 1024},
        {"MemAvailable: 0 kB", 0},
        {"MemTotal: 100 kB\nMemFree: 50 kB\n", std::nullopt},          // an old kernel without the line
        {"MemAvailable: kB\n", std::nullopt},
        {"MemAvailable: 12 MB\n", std::nullopt},
        {"XMemAvailable: 12 kB\n", std::nullopt},                        // only whole keys count
        {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(availableMemoryBytes(c.meminfo), c.bytes) << c.meminfo;
}

// Depends on the host providing the figure; a missing one fails the assertion.
TEST(SystemMemoryTest, ThisMachineReportsSomeMemory) {
    const auto bytes = availableMemoryBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 0u);
}

}  // namespace
}  // namespace ondine
