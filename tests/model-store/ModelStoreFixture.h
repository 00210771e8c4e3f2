#pragma once

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "whisper/models/ModelCatalogue.h"

namespace ondine::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ondine-model-store-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// Computed independently of the store, with OpenSSL's one-shot digest.
inline std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hidden temporary files left in a models folder.
inline std::vector<std::string> partialFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".partial") || name.starts_with(".")) names.push_back(name);
    }
    return names;
}

// The product's titles and file names with small files of our own: `base`
// is `baseBody`, the others get sizes and digests nothing will match.
inline ModelCatalogue testCatalogue(const std::string& repositoryURL, const std::string& baseBody) {
    std::array<ModelFile, 4> files;
    for (const WhisperModel::Case model : WhisperModel::allCases) {
        const WhisperModel m(model);
        files[model] = ModelFile{std::string(m.title()), m.filename(), 1000u + model, std::string(64, '0')};
    }
    files[WhisperModel::base].byteCount = baseBody.size();
    files[WhisperModel::base].sha256 = sha256Hex(baseBody);
    return ModelCatalogue(repositoryURL, "r1", files);
}

}  // namespace ondine::testing
