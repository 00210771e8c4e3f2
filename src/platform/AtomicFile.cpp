#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ondine {

namespace {

std::string describe(int code, const std::filesystem::path& path) {
    std::string sentence = std::strerror(code);
    sentence += ": " + path.string() + ".";
    return sentence;
}

// The process's file-creation mask, read without changing it: umask() can only
// be read by setting it, which for a moment would give files that other
// threads create at the same time the wrong permissions.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// A replaced file keeps its permissions; a new one gets those a new document
// gets.
mode_t permissionsFor(const std::filesystem::path& path, std::optional<mode_t> requested) {
    if (requested) return *requested & ~creationMask() & 07777;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    return 0666 & ~creationMask();
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

FileWriteError::FileWriteError(Step step, int code, const std::filesystem::path& path)
    : std::runtime_error(describe(code, path)), step_(step), code_(code) {}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, std::optional<mode_t> permissions)
    : path_(std::move(path)), permissions_(permissions) {
    const std::string pattern = (folderOf(path_) / ("." + path_.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    file_ = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!file_) throw FileWriteError(FileWriteError::Step::create, errno, path_);
    temporary_ = name.data();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (committed_) return;
    file_.reset();
    ::unlink(temporary_.c_str());
}

void AtomicFileWriter::write(const void* data, std::size_t size) {
    if (const int code = writeAll(file_.get(), data, size); code != 0) {
        throw FileWriteError(FileWriteError::Step::write, code, path_);
    }
}

void AtomicFileWriter::commit() {
    const auto fail = [this](FileWriteError::Step step, int code) {
        file_.reset();
        ::unlink(temporary_.c_str());
        committed_ = true;  // nothing left to remove
        return FileWriteError(step, code, path_);
    };
    // mkostemp creates the file readable by its owner only.
    if (::fchmod(file_.get(), permissionsFor(path_, permissions_)) != 0) throw fail(FileWriteError::Step::write, errno);
    // On disk before it takes the target's name, or a crash could leave the
    // name over incomplete contents.
    if (::fsync(file_.get()) != 0) throw fail(FileWriteError::Step::write, errno);
    if (const int code = file_.close(); code != 0) throw fail(FileWriteError::Step::write, code);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) throw fail(FileWriteError::Step::replace, errno);
    committed_ = true;
    // The rename lives in the folder, which is flushed as well. The new file
    // is in place either way, so a folder that cannot be opened or flushed
    // does not make the write a failure.
    const FileDescriptor folder = FileDescriptor::open(folderOf(path_), O_RDONLY | O_DIRECTORY);
    if (folder) ::fsync(folder.get());
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                               std::optional<mode_t> permissions) {
    try {
        AtomicFileWriter writer(path, permissions);
        writer.write(contents);
        writer.commit();
    } catch (const FileWriteError& error) {
        return error.what();
    }
    return std::nullopt;
}

}  // namespace ondine
