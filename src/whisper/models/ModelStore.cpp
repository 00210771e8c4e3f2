/*
 * Resolves where each model is installed and installs new files by streaming them through a
 * SHA-256 check. downloadNow fetches into an AtomicFileWriter in the models folder and hands that
 * writer to install(); importNow lets install() copy the user's file into a writer of its own.
 * install() checks the size, hashes in chunks and commits the writer only after the digest
 * matches. download() and importFile() run these blocking forms inside a ModelTransfer.
 */
#include "whisper/models/ModelStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/HttpDownload.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"
#include "whisper/models/ModelDownloadProgress.h"
#include "whisper/models/ModelProgress.h"

namespace ondine {
namespace {

// Turns an errno value into a user-facing failure built from the system's message for it.
ModelStoreError systemError(int error) { return ModelStoreError(asSentence(std::system_category().message(error))); }

ModelStoreError wrongSize(const ModelFile& file) {
    return ModelStoreError("This file has the wrong size for " + file.title + ". Select the complete multilingual " +
                           file.filename + " file.");
}

ModelStoreError couldNotSave() { return ModelStoreError("The model could not be saved in Ondine's data folder."); }

ModelStoreError hostCouldNotDeliver(const ModelFile& file) {
    return ModelStoreError("The model host could not deliver " + file.filename +
                           ". Try downloading again or import the model file.");
}

// Model files are readable by everyone, like those of a package.
constexpr mode_t kModelPermissions = 0644;

// Reads until `size` bytes or the end of the file; returns the count read.
std::size_t readFully(int fd, std::byte* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked for; the loop continues from the offset
        // reached.
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as an error.
            if (errno == EINTR) continue;
            throw systemError(errno);
        }
        // End of file: the short count tells the caller the file ended early.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::optional<ModelStore::SampleSelection> ModelStore::SampleSelection::choose(
    WhisperModel preferred, const std::function<bool(WhisperModel)>& installed) {
    // Example: if small is preferred but not installed and base is installed, the result is the
    // base fallback; if base is preferred and not installed, the result is nothing, since base
    // cannot fall back to itself.
    if (installed(preferred)) return selected(preferred);
    if (preferred != WhisperModel::base && installed(WhisperModel::base)) return baseFallback();
    return std::nullopt;
}

std::string ModelStore::SampleSelection::status() const {
    if (fallback_) return "Whisper Base · Spanish sample (fallback)";
    return std::string(model_.title()) + " · Spanish sample";
}

ModelStore::ModelStore(ModelCatalogue catalogue, std::filesystem::path modelsFolder,
                       std::optional<std::filesystem::path> bundledBaseModel)
    : catalogue_(std::move(catalogue)),
      modelsFolder_(std::move(modelsFolder)),
      bundledBaseModel_(std::move(bundledBaseModel)) {}

ModelStore ModelStore::product() {
    const Paths& paths = Paths::current();
    return ModelStore(ModelCatalogue::product(), paths.modelsFolder, paths.resourcesFolder / "ggml-base.bin");
}

std::optional<std::filesystem::path> ModelStore::installedPath(WhisperModel model) const {
    // Uses the error_code overloads, so a missing or unreadable file counts as not installed
    // instead of throwing.
    const auto hasSize = [](const std::filesystem::path& path, std::uint64_t size) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == size &&
               !error;
    };
    const ModelFile& file = catalogue_.file(model);
    // The application's own base copy takes precedence over the models folder, but only when its
    // size matches the catalogue.
    if (model == WhisperModel::base && bundledBaseModel_ && hasSize(*bundledBaseModel_, file.byteCount)) {
        return bundledBaseModel_;
    }
    const std::filesystem::path installed = modelsFolder_ / file.filename;
    if (hasSize(installed, file.byteCount)) return installed;
    return std::nullopt;
}

std::optional<ModelStore::SampleSelection> ModelStore::sampleSelection(WhisperModel preferred) const {
    return SampleSelection::choose(preferred, [this](WhisperModel model) { return installedPath(model).has_value(); });
}

std::filesystem::path ModelStore::downloadNow(WhisperModel model, const Progress& progress, std::stop_token stop) const {
    ModelProgress report(progress);
    // Sent before any work, so the caller sees 0% even if the transfer fails at once.
    report.report(0.0);
    const ModelFile& file = catalogue_.file(model);
    // Checked before the folder or any file is created.
    if (stop.stop_requested()) throw ModelStoreError::cancellation();

    // The transfer goes straight into a hidden file of the models folder,
    // which takes the model's name once verified, and which every failure
    // removes.
    std::error_code folderError;
    std::filesystem::create_directories(modelsFolder_, folderError);
    if (folderError) throw couldNotSave();
    std::optional<AtomicFileWriter> target;
    try {
        // Any failure to create the writer becomes the same save error as a folder that cannot be
        // created.
        target.emplace(modelsFolder_ / file.filename, kModelPermissions);
    } catch (const FileWriteError&) {
        throw couldNotSave();
    }

    // Downloading covers the first 90%: receiving half the bytes reports 0.45.
    ModelDownloadProgress received(file.byteCount, [&report](double fraction) { report.report(0.9 * fraction); });
    try {
        // Bytes go straight to the writer's descriptor; each received count passes through the
        // percent filter before it reaches report.
        HttpDownload::toFile(
            catalogue_.downloadURL(model), target->descriptor(), file.byteCount,
            [&received](std::uint64_t bytes) { received.received(bytes); }, stop);
    } catch (const HttpDownloadError& error) {
        // Each client failure kind becomes one user sentence; a too-long body is reported as a
        // wrong-size file, and unlisted kinds pass the client's own detail through.
        switch (error.kind()) {
            case HttpDownloadError::Kind::cancelled: throw ModelStoreError::cancellation();
            case HttpDownloadError::Kind::badStatus: throw hostCouldNotDeliver(file);
            case HttpDownloadError::Kind::tooLong: throw wrongSize(file);
            case HttpDownloadError::Kind::writeFailed: throw systemError(error.systemError());
            default: throw ModelStoreError(error.detail());
        }
    }
    // Ensures 90% is reached even when the byte reports stopped short of it, for example with an
    // expected size of zero, which ModelDownloadProgress ignores.
    report.report(0.9);

    const std::uint64_t size = file.byteCount;
    const std::filesystem::path installed = install(
        target->temporaryPath(), model, &*target,
        [&report, size](std::uint64_t bytes) {
            // Integer steps of 1/100 are scaled into the last tenth: 100 of 200 bytes gives 49, so
            // 0.949; all bytes give 0.99, so 0.999, and 100% waits for the commit.
            const double verified = size == 0 ? 0.0 : static_cast<double>(bytes * 99 / size) / 100.0;
            report.report(0.9 + 0.1 * verified);
        },
        stop);
    report.report(1.0);
    return installed;
}

std::filesystem::path ModelStore::importNow(const std::filesystem::path& source, WhisperModel model,
                                            const Progress& progress, std::stop_token stop) const {
    ModelProgress report(progress);
    const std::uint64_t size = catalogue_.file(model).byteCount;
    const std::filesystem::path installed = install(
        source, model, nullptr,
        [&report, size](std::uint64_t bytes) {
            // The same scale over the whole range: a complete read reports 0.99, leaving 1.0 for
            // after the commit.
            report.report(size == 0 ? 0.0 : static_cast<double>(bytes * 99 / size) / 100.0);
        },
        stop);
    report.report(1.0);
    return installed;
}

std::filesystem::path ModelStore::install(const std::filesystem::path& source, WhisperModel model,
                                          AtomicFileWriter* downloaded,
                                          const std::function<void(std::uint64_t)>& verified,
                                          std::stop_token stop) const {
    const ModelFile& file = catalogue_.file(model);
    if (stop.stop_requested()) throw ModelStoreError::cancellation();
    struct stat status {};
    // A missing file, a directory or any size other than the catalogue's is rejected before a
    // single byte is read.
    if (::stat(source.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file.byteCount) {
        throw wrongSize(file);
    }

    std::error_code folderError;
    std::filesystem::create_directories(modelsFolder_, folderError);
    if (folderError) throw couldNotSave();
    const std::filesystem::path destination = modelsFolder_ / file.filename;
    // A download already is the new file; an import is copied into one as it
    // is read.
    std::optional<AtomicFileWriter> copy;
    // Created before the source is opened, so a folder that cannot be written fails before any
    // reading starts.
    if (!downloaded) {
        try {
            copy.emplace(destination, kModelPermissions);
        } catch (const FileWriteError&) {
            throw couldNotSave();
        }
    }
    const FileDescriptor input = FileDescriptor::open(source, O_RDONLY);
    if (!input) throw systemError(errno);
    ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Sha256 hasher;
    std::vector<std::byte> chunk(chunkSize);
    std::uint64_t total = 0;
    try {
        // Example: with a byteCount of 10, the first read asks for up to 11 bytes; an unchanged
        // file yields 10 and then 0, which stops the loop, while a grown file yields 11, which
        // ends the loop with a mismatch.
        while (total <= file.byteCount) {
            // Never more than one byte past the expected size: a file that keeps
            // growing is already known to be wrong, and must not fill the disk.
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, file.byteCount + 1 - total));
            const std::size_t count = readFully(input.get(), chunk.data(), wanted);
            if (count == 0) break;
            hasher.update(chunk.data(), count);
            if (copy) copy->write(chunk.data(), count);
            total += count;
            // Reported after every chunk, on the calling thread.
            verified(total);
            if (stop.stop_requested()) throw ModelStoreError::cancellation();
        }
        // Catches a file that shrank or grew after the stat check.
        if (total != file.byteCount) throw ModelStoreError("The model file changed during verification.");
        if (hasher.finishHex() != file.sha256) {
            throw ModelStoreError("The SHA-256 check failed for " + file.filename +
                                  ". Download or import an original copy.");
        }
        // Only the verified file, flushed to disk, takes the model's name.
        (copy ? *copy : *downloaded).commit();
    } catch (const FileWriteError& error) {
        // Failures of either writer, whether during write or commit, become the system's sentence
        // for their error code.
        throw systemError(error.code());
    }
    return destination;
}

std::unique_ptr<ModelTransfer> ModelStore::download(MainQueue& queue, WhisperModel model, Progress progress,
                                                    std::function<void(ModelTransfer::Result)> done) const {
    return std::make_unique<ModelTransfer>(
        queue,
        [store = *this, model](const Progress& report, std::stop_token stop) {
            return store.downloadNow(model, report, std::move(stop));
        },
        std::move(progress), std::move(done));
}

std::unique_ptr<ModelTransfer> ModelStore::importFile(MainQueue& queue, std::filesystem::path file, WhisperModel model,
                                                      Progress progress,
                                                      std::function<void(ModelTransfer::Result)> done) const {
    return std::make_unique<ModelTransfer>(
        queue,
        [store = *this, file = std::move(file), model](const Progress& report, std::stop_token stop) {
            return store.importNow(file, model, report, std::move(stop));
        },
        std::move(progress), std::move(done));
}

}  // namespace ondine
