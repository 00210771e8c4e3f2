#include "voices/FileStamp.h"

#include <sys/stat.h>

namespace ondine {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(status.st_ino), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                     static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace ondine
