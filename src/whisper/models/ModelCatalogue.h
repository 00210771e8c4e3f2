#pragma once

#include <array>
#include <string>

#include "whisper/models/ModelFile.h"
#include "whisper/models/WhisperModel.h"

namespace ondine {

// The files of the four models and where to download them. The product uses
// product(), fixed at build time; tests build their own catalogue of small
// files served from a local server.
class ModelCatalogue {
public:
    // The model host's repository at the revision Ondine's files are pinned to.
    static constexpr const char* productRepositoryURL = "https://huggingface.co/ggerganov/whisper.cpp/resolve/";
    static constexpr const char* pinnedRevision = "362722b3fdcd2300b58a8286933ead1c48619667";

    ModelCatalogue(std::string repositoryURL, std::string revision, std::array<ModelFile, 4> files);
    static const ModelCatalogue& product();

    const ModelFile& file(WhisperModel model) const { return files_[model.value()]; }
    // repository URL + revision + "/" + file name.
    std::string downloadURL(WhisperModel model) const;

private:
    std::string repositoryURL_;
    std::string revision_;
    std::array<ModelFile, 4> files_;
};

}  // namespace ondine
