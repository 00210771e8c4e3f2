/*
 * Implements a descriptor with one owner. A move hands the number over and leaves the source at
 * -1, so only one object ever closes it. reset closes without reporting, close reports the error,
 * and writeAll loops until every byte is written.
 */
#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ondine {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check a self-move would close the descriptor in reset() and then take back -1.
    if (this != &other) {
        reset();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, mode_t mode) {
    // O_CLOEXEC is added to every open so programs started with exec do not inherit the
    // descriptor.
    return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

void FileDescriptor::reset() noexcept {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

int FileDescriptor::close() noexcept {
    // Emptied before closing, so the object holds -1 whatever close reports.
    const int descriptor = std::exchange(descriptor_, -1);
    if (descriptor < 0) return 0;
    // Linux has released the descriptor even when close reports EINTR, so it
    // is never closed twice; the data may still have been written.
    if (::close(descriptor) != 0 && errno != EINTR) return errno;
    return 0;
}

int writeAll(int descriptor, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::byte*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than asked, so the loop moves past what was taken: of 10000
        // bytes with 4096 written, 5904 remain for the next call.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace ondine
