#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace ondine {

// An open file descriptor with one owner, closed when the owner goes, on
// every way out.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // open(2) with close-on-exec; an empty descriptor with errno set when it
    // fails.
    static FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0);

    int get() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }

    // Closes, ignoring a failure: for reading, and for paths that fail anyway.
    void reset() noexcept;
    // Closes now: 0, or the error number of a failed close. A file system may
    // report a failed write only here (a full disk, a network mount).
    int close() noexcept;

private:
    int descriptor_ = -1;
};

// Writes all of `data`, again after interruptions: 0, or the error number of
// the write that failed.
int writeAll(int descriptor, const void* data, std::size_t size) noexcept;

}  // namespace ondine
