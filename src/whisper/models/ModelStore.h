#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/MainQueue.h"
#include "whisper/models/ModelCatalogue.h"
#include "whisper/models/ModelStoreError.h"
#include "whisper/models/ModelTransfer.h"
#include "whisper/models/WhisperModel.h"

namespace ondine {

class AtomicFileWriter;

// Knows where installed models live, downloads them from the model host and
// imports files the user already has. A model counts as installed exactly when
// its final file exists with the catalogue's size: every file is renamed to
// that name only after its full SHA-256 check, so it is always complete.
//
// The store holds no state beyond its configuration; its state is the models
// folder. The blocking operations run on a worker; download() and
// importFile() wrap them in a ModelTransfer for the main thread.
class ModelStore {
public:
    // Which installed model the built-in sample run uses.
    class SampleSelection {
    public:
        static SampleSelection selected(WhisperModel model) { return SampleSelection(model, false); }
        static SampleSelection baseFallback() { return SampleSelection(WhisperModel::base, true); }
        // The preferred model when installed; otherwise base, when it is
        // installed and the preferred model is not base; otherwise nothing.
        static std::optional<SampleSelection> choose(WhisperModel preferred,
                                                     const std::function<bool(WhisperModel)>& installed);

        WhisperModel model() const { return model_; }
        bool isBaseFallback() const { return fallback_; }
        std::string status() const;
        friend bool operator==(const SampleSelection&, const SampleSelection&) = default;

    private:
        SampleSelection(WhisperModel model, bool fallback) : model_(model), fallback_(fallback) {}
        WhisperModel model_;
        bool fallback_;
    };

    using Progress = std::function<void(double)>;

    static constexpr std::size_t chunkSize = 4 * 1024 * 1024;

    // bundledBaseModel: the application's own copy of the base model, when it carries one.
    ModelStore(ModelCatalogue catalogue, std::filesystem::path modelsFolder,
               std::optional<std::filesystem::path> bundledBaseModel = std::nullopt);
    // The product's catalogue, the user's models folder and the application's resources.
    static ModelStore product();

    const ModelCatalogue& catalogue() const { return catalogue_; }
    const std::filesystem::path& modelsFolder() const { return modelsFolder_; }

    std::optional<std::filesystem::path> installedPath(WhisperModel model) const;
    std::optional<SampleSelection> sampleSelection(WhisperModel preferred) const;

    // Blocking forms, for a worker thread: progress is reported from the
    // calling thread in whole-percent steps (0 … 0.9 while downloading, then
    // up to 1.0 while verifying; 0 … 1.0 while importing). They return the
    // installed file or throw ModelStoreError; a stop request cancels them at
    // once (network) or after the current 4 MiB chunk (verification).
    std::filesystem::path downloadNow(WhisperModel model, const Progress& progress, std::stop_token stop) const;
    std::filesystem::path importNow(const std::filesystem::path& file, WhisperModel model, const Progress& progress,
                                    std::stop_token stop) const;

    // The same on a worker thread, with progress and the result on `queue`.
    std::unique_ptr<ModelTransfer> download(MainQueue& queue, WhisperModel model, Progress progress,
                                            std::function<void(ModelTransfer::Result)> done) const;
    std::unique_ptr<ModelTransfer> importFile(MainQueue& queue, std::filesystem::path file, WhisperModel model,
                                              Progress progress, std::function<void(ModelTransfer::Result)> done) const;

private:
    // Verifies `source` and installs it under the model's name: an import is
    // copied, a download (`downloaded`, whose file `source` is) renamed.
    std::filesystem::path install(const std::filesystem::path& source, WhisperModel model,
                                  AtomicFileWriter* downloaded, const std::function<void(std::uint64_t)>& verified,
                                  std::stop_token stop) const;

    ModelCatalogue catalogue_;
    std::filesystem::path modelsFolder_;
    std::optional<std::filesystem::path> bundledBaseModel_;
};

}  // namespace ondine
