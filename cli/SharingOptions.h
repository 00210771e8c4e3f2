#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "Arguments.h"

namespace ondine::cli {

// The options that share the captions with other programs: the caption
// server (--serve [PORT]) and the live caption files (--live-vtt FILE,
// --live-text FILE).
struct SharingOptions {
    std::optional<std::uint16_t> port;  // none: no server; 0: any free port
    std::optional<std::filesystem::path> liveVTT;
    std::optional<std::filesystem::path> liveText;

    bool any() const { return port || liveVTT || liveText; }
};

inline constexpr Arguments::Option kServeOption{"serve", '\0', true, true};
inline constexpr Arguments::Option kLiveVTTOption{"live-vtt", '\0', true};
inline constexpr Arguments::Option kLiveTextOption{"live-text", '\0', true};

// Reads the options above; a port that is not 0…65535 is a UsageError.
SharingOptions sharingOptions(const Arguments& arguments);

}  // namespace ondine::cli
