#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondine {

// Writes `contents` to `path` so that readers see either the old file or the
// whole new one: a temporary file beside it is written, flushed to disk and
// renamed over the target. Returns the failure as one sentence (the system's
// description of the error), or nothing on success; a failed write leaves the
// old file and no temporary file behind.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace ondine
