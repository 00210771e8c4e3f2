/*
 * Holds the repository, revision and four model files, indexed by WhisperModel case; product()
 * builds the shipped catalogue once from WhisperModel's facts, and downloadURL joins repository,
 * revision and file name.
 */
#include "whisper/models/ModelCatalogue.h"

#include <utility>

namespace ondine {

ModelCatalogue::ModelCatalogue(std::string repositoryURL, std::string revision, std::array<ModelFile, 4> files)
    : repositoryURL_(std::move(repositoryURL)), revision_(std::move(revision)), files_(std::move(files)) {}

const ModelCatalogue& ModelCatalogue::product() {
    // A function-local static, so the table is built once, on the first call, even when several
    // threads make that call together.
    static const ModelCatalogue catalogue = [] {
        std::array<ModelFile, 4> files;
        for (const WhisperModel::Case model : WhisperModel::allCases) {
            const WhisperModel m(model);
            files[model] = ModelFile{std::string(m.title()), m.filename(), m.byteCount(), std::string(m.sha256())};
        }
        return ModelCatalogue(productRepositoryURL, pinnedRevision, files);
    }();
    return catalogue;
}

std::string ModelCatalogue::downloadURL(WhisperModel model) const {
    return repositoryURL_ + revision_ + "/" + file(model).filename;
}

}  // namespace ondine
