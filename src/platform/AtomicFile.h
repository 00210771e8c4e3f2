#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace ondine {

// A file that could not be written: the step that failed and the system's
// error number; what() is the system's description and the file, as one
// sentence ("No space left on device: /home/…/settings.json.").
class FileWriteError : public std::runtime_error {
public:
    enum class Step {
        create,   // the temporary file beside the target
        write,    // its contents, their permissions or their flush to disk
        replace,  // the rename over the target
    };
    FileWriteError(Step step, int code, const std::filesystem::path& path);
    Step step() const { return step_; }
    int code() const { return code_; }

private:
    Step step_;
    int code_;
};

// Replaces a file so that readers, and the disk after a crash or a power
// cut, hold either the old file or the whole new one: the contents go into a
// temporary file in the same folder, are flushed to disk, the temporary file
// is renamed over the target and the folder is flushed, so that the rename
// itself is on disk. A writer that is not committed removes its temporary
// file; nothing but the complete file ever takes the target's name.
//
// Permissions: by default a replaced file keeps its own, and a new one gets
// those of a new document (0666 less the creation mask); `permissions` sets
// them instead (less the creation mask), for files that must stay private.
class AtomicFileWriter {
public:
    // Creates the temporary file; throws FileWriteError (Step::create).
    explicit AtomicFileWriter(std::filesystem::path path, std::optional<mode_t> permissions = std::nullopt);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends; throws FileWriteError (Step::write).
    void write(const void* data, std::size_t size);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // For writers that fill the file themselves (a download), and for
    // reading back what was written before it is committed.
    int descriptor() const { return file_.get(); }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    // Flushes the contents, renames them over the target and flushes the
    // folder. Throws FileWriteError (Step::write or Step::replace); the
    // target is then untouched and the temporary file gone.
    void commit();

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    std::optional<mode_t> permissions_;
    FileDescriptor file_;
    bool committed_ = false;
};

// Writes `contents` to `path` with an AtomicFileWriter. Returns the failure
// as one sentence (FileWriteError::what), or nothing on success.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                               std::optional<mode_t> permissions = std::nullopt);

}  // namespace ondine
