/*
 * Keeps each model's fixed facts in one table indexed by the enumerator's value, so the rows must
 * stay in the order of WhisperModel::Case. Every accessor reads its own row, and the file name is
 * built from the raw value.
 */
#include "whisper/models/WhisperModel.h"

namespace ondine {
namespace {

struct Facts {
    std::string_view raw;
    std::string_view title;
    // The exact size an installed file must have; ModelStore compares it before hashing.
    std::uint64_t byteCount;
    std::string_view sha256;
};

// The published files at the pinned revision of the model host's repository.
constexpr std::array<Facts, 4> kFacts{{
    {"base", "Whisper Base", 147951465, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
    {"small", "Whisper Small", 487601967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
    {"large-v3-q5_0", "Whisper Large v3 Q5", 1081140203,
     "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1"},
    {"large-v3", "Whisper Large v3", 3095033483, "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"},
}};

}  // namespace

// A linear search over the four rows with an exact, case-sensitive match; any unknown text gives
// nullopt.
std::optional<WhisperModel> WhisperModel::fromRawValue(std::string_view raw) {
    for (const Case model : allCases) {
        if (kFacts[model].raw == raw) return WhisperModel(model);
    }
    return std::nullopt;
}

std::string_view WhisperModel::rawValue() const { return kFacts[value_].raw; }
std::string_view WhisperModel::title() const { return kFacts[value_].title; }
std::uint64_t WhisperModel::byteCount() const { return kFacts[value_].byteCount; }
std::string_view WhisperModel::sha256() const { return kFacts[value_].sha256; }
// For example, largeV3Q5 gives ggml-large-v3-q5_0.bin.
std::string WhisperModel::filename() const { return "ggml-" + std::string(rawValue()) + ".bin"; }

}  // namespace ondine
