/*
 * Builds a file's stamp from one stat call: inode number, modification time from seconds plus
 * nanoseconds converted to the system clock's resolution, and size. A failed stat, such as a
 * missing file, gives nothing.
 */
#include "voices/FileStamp.h"

#include <sys/stat.h>

namespace ondine {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    const auto modified = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return FileStamp{static_cast<std::uint64_t>(status.st_ino),
                     std::chrono::system_clock::time_point(
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(modified)),
                     static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace ondine
