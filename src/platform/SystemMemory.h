#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ondine {

// Memory the kernel could hand to a new allocation without swapping: free
// memory plus what it would reclaim from caches (MemAvailable in
// /proc/meminfo). Nothing when it cannot be read.
std::optional<std::uint64_t> availableMemoryBytes();

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> availableMemoryBytes(std::string_view meminfo);

}  // namespace ondine
