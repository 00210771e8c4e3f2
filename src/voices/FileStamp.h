#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ondine {

// What tells one version of a file from another without reading it: its
// file number, modification time and size. A file replaced by a rename gets
// a new number even when the time and size happen to match.
struct FileStamp {
    std::uint64_t number = 0;                     // the file system's file (inode) number
    std::chrono::system_clock::time_point date;   // last modification, to the nanosecond
    std::uint64_t bytes = 0;

    // The stamp of `file`, or nothing when it does not exist or cannot be examined.
    static std::optional<FileStamp> of(const std::filesystem::path& file);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace ondine
