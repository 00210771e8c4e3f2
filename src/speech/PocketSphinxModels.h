#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondine {

// One installed PocketSphinx model: a folder named after its locale ("en-us")
// that holds an acoustic model folder (mdef, means, variances, transition
// matrices, mixture weights or a senone dump), a language model (*.lm.bin,
// *.lm or *.dmp; phonetic ones aside) and a pronunciation dictionary (*.dict
// or *.dic). That is the layout of Debian's pocketsphinx-en-us and of the
// CMU Sphinx model downloads.
struct PocketSphinxModel {
    std::string locale;  // BCP 47 ("en-US")
    std::filesystem::path folder;
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;
    // Installed by the system's package manager rather than copied in by a user.
    bool packaged = false;
};

namespace pocketsphinx_models {

// Debian's model folder.
inline constexpr const char* kSystemFolder = "/usr/share/pocketsphinx/model";

// Where models are looked for: "SpeechModels" in Ondine's data folder first
// (so a user's model of a locale wins), then the system's folder.
std::vector<std::filesystem::path> defaultFolders();

// The complete models in `folders`, one per locale (the first found wins),
// sorted by locale. Missing or unreadable folders are skipped.
std::vector<PocketSphinxModel> find(const std::vector<std::filesystem::path>& folders);

// The locale a model folder's name stands for ("en-us" → "en-US",
// "zh_cn" → "zh-CN", "de" → "de"), or none for a name that is not a locale.
std::optional<std::string> localeForFolderName(std::string_view name);

}  // namespace pocketsphinx_models
}  // namespace ondine
