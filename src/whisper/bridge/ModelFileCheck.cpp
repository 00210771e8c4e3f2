/*
 * Walks a whisper.cpp model file once from front to back through a reader that refuses any read or
 * skip past the file size, and returns a ModelFileCheck whose problem holds one sentence at the
 * first failure. The order follows the file: magic, eleven hyperparameters checked together, the
 * mel filter block, the vocabulary (which must include a one-byte blank token), then tensor
 * records until the exact end of the file. Each tensor name must be new and each payload size must
 * follow from its element count and ggml type. The count of distinct names must equal the number
 * the layer counts imply, and only then is the file marked sound, with its multilingual flag and
 * encoder layer count.
 */
#include "whisper/bridge/ModelFileCheck.h"

#include <ggml.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

namespace ondine {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kEnglishOnlyVocabulary = 51864;
constexpr int32_t kLargestVocabulary = 51866;
constexpr int32_t kFftBins = 201;              // whisper.cpp's 400-point FFT
constexpr int32_t kQuantisationFactor = 1000;  // ftype = version * 1000 + type

// Reads the file front to back and refuses to go past its end.
class BoundedReader {
public:
    // Holds the stream by reference, so it must not outlive the ifstream; size is the byte count
    // taken from file_size before the file was opened.
    BoundedReader(std::ifstream& in, uint64_t size) : in_(in), size_(size) {}

    // position_ never exceeds size_, because read and skip test count against remaining() first,
    // so this subtraction cannot wrap.
    uint64_t remaining() const { return size_ - position_; }
    bool atEnd() const { return position_ == size_; }

    // The bound is tested before the stream is touched, so a truncated file fails without reading
    // past its end; position only advances on a full read, and a failed stream read also returns
    // false.
    bool read(void* out, uint64_t count) {
        if (count > remaining()) {
            return false;
        }
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        if (!in_) {
            return false;
        }
        position_ += count;
        return true;
    }

    // The raw four bytes go straight into the value, so the int is taken in host byte order.
    bool readInt(int32_t& value) { return read(&value, sizeof value); }

    // Moves past bytes the check does not inspect; the bound is tested here rather than left to
    // the stream, so a skip beyond the file size fails even if the seek itself would not.
    bool skip(uint64_t count) {
        if (count > remaining()) {
            return false;
        }
        in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
        if (!in_) {
            return false;
        }
        position_ += count;
        return true;
    }

private:
    std::ifstream& in_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// Builds a failed result: sound stays false and the other fields keep their defaults.
ModelFileCheck fail(std::string problem) {
    ModelFileCheck check;
    check.problem = std::move(problem);
    return check;
}

// Inclusive at both ends: inRange(3, 0, 3) is true.
bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The weight types whisper.cpp maps a file type to; any other value makes its
// loader assert.
bool knownFileType(int32_t ftype) {
    // Negative values are refused before the modulo, where C++ would give a negative remainder.
    if (ftype < 0) {
        return false;
    }
    // Only the remainder counts: ftype 2008 gives 8, inside 7..27, and is accepted; ftype 1005
    // gives 5, in the gap between 3 and 7, and is refused.
    const int32_t type = ftype % kQuantisationFactor;
    return inRange(type, 0, 3) || inRange(type, 7, 27);
}

// Accepts a ggml type id only when ggml reports a positive block size and byte size for it, since
// the payload arithmetic below divides by the one and multiplies by the other.
bool knownTensorType(int32_t type) {
    if (type < 0 || type >= GGML_TYPE_COUNT) {
        return false;
    }
    const auto ggmlType = static_cast<ggml_type>(type);
    return ggml_blck_size(ggmlType) > 0 && ggml_type_size(ggmlType) > 0;
}

// Filled from the file in exactly this field order by the pointer list in checkModelFile.
struct HyperParameters {
    int32_t vocabulary, audioContext, audioState, audioHeads, audioLayers;
    int32_t textContext, textState, textHeads, textLayers, mels, fileType;
};

// Returns the first problem found, in the order vocabulary, contexts, widths, layers, mel bands,
// file type; nullptr means every field passed. Each head count is range-tested before the modulo
// in the same expression, so short-circuiting keeps zero from becoming a divisor. Both states must
// be equal and divide evenly by their head counts: state 512 with 8 heads passes, 512 with 6 heads
// fails.
const char* hyperParameterProblem(const HyperParameters& h) {
    if (!inRange(h.vocabulary, kEnglishOnlyVocabulary, kLargestVocabulary)) {
        return "The model file has a vocabulary size whisper.cpp cannot use.";
    }
    if (!inRange(h.audioContext, 1, 1500) || !inRange(h.textContext, 1, 1024)) {
        return "The model file has context sizes whisper.cpp cannot use.";
    }
    if (!inRange(h.audioState, 1, 8192) || !inRange(h.audioHeads, 1, 256) || h.audioState % h.audioHeads != 0 ||
        h.textState != h.audioState || !inRange(h.textHeads, 1, 256) || h.textState % h.textHeads != 0) {
        return "The model file has layer widths whisper.cpp cannot use.";
    }
    if (!inRange(h.audioLayers, 1, 128) || !inRange(h.textLayers, 1, 128)) {
        return "The model file has a number of layers whisper.cpp cannot use.";
    }
    if (h.mels != 80 && h.mels != 128) {
        return "The model file has a number of mel bands whisper.cpp cannot use.";
    }
    if (!knownFileType(h.fileType)) {
        return "The model file has a weight type whisper.cpp cannot use.";
    }
    return nullptr;
}

}  // namespace

// status with an error_code keeps a missing path from throwing; status follows symlinks, so a link
// to a regular file passes.
ModelFileCheck checkModelFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return fail("The model file does not exist or is not a regular file.");
    }
    // This size bounds every later read, so truncation shows up as too little remaining rather
    // than as a stream error.
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return fail("The model file could not be read.");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("The model file could not be read.");
    }
    BoundedReader reader(in, size);
    // Every short read from here on reports the file as incomplete.
    const auto truncated = [] { return fail("The model file is incomplete."); };

    uint32_t magic = 0;
    if (!reader.read(&magic, sizeof magic) || magic != kMagic) {
        return fail("The file is not a whisper.cpp model.");
    }

    HyperParameters h{};
    // Any short read ends the check before the fields are validated.
    for (int32_t* field : {&h.vocabulary, &h.audioContext, &h.audioState, &h.audioHeads, &h.audioLayers, &h.textContext,
                           &h.textState, &h.textHeads, &h.textLayers, &h.mels, &h.fileType}) {
        if (!reader.readInt(*field)) {
            return truncated();
        }
    }
    if (const char* problem = hyperParameterProblem(h)) {
        return fail(problem);
    }

    int32_t filterMels = 0;
    int32_t filterBins = 0;
    if (!reader.readInt(filterMels) || !reader.readInt(filterBins)) {
        return truncated();
    }
    // The filter block must be mels by the FFT bin count; since mels is already 80 or 128 here,
    // the skip size below stays small.
    if (filterMels != h.mels || filterBins != kFftBins) {
        return fail("The model file's mel filters do not match the model.");
    }
    // Skips mels × bins floats: 80 × 201 × 4 = 64320 bytes for an 80-band model.
    if (!reader.skip(static_cast<uint64_t>(filterMels) * static_cast<uint64_t>(filterBins) * sizeof(float))) {
        return truncated();
    }

    // whisper.cpp's logits filter looks the blank token up unconditionally and
    // throws when it is missing.
    int32_t tokens = 0;
    if (!reader.readInt(tokens)) {
        return truncated();
    }
    // The file may list no more tokens than the declared vocabulary; a count of 0 passes here but
    // then fails the blank-token test.
    if (!inRange(tokens, 0, h.vocabulary)) {
        return fail("The model file's vocabulary does not match the model.");
    }
    bool hasBlank = false;
    // Each entry is a 32-bit length and that many bytes; lengths over 1024 count as damage. Only
    // one-byte entries are read, to look for a single space, and all others are skipped, a zero
    // length included.
    for (int32_t i = 0; i < tokens; ++i) {
        uint32_t length = 0;
        if (!reader.read(&length, sizeof length)) {
            return truncated();
        }
        if (length > 1024) {
            return fail("The model file's vocabulary is damaged.");
        }
        if (length == 1) {
            char c = 0;
            if (!reader.read(&c, 1)) {
                return truncated();
            }
            hasBlank = hasBlank || c == ' ';
        } else if (!reader.skip(length)) {
            return truncated();
        }
    }
    if (!hasBlank) {
        return fail("The model file's vocabulary lacks the tokens whisper.cpp needs.");
    }

    // Every weight exactly once: the global tensors of encoder and decoder,
    // 15 per encoder block, 24 per decoder block (with cross-attention).
    const int64_t expectedTensors = 11 + 15 * int64_t{h.audioLayers} + 24 * int64_t{h.textLayers};
    // The set both catches a repeated name and gives the count of distinct tensors for the final
    // comparison; 4 encoder and 4 decoder layers need 11 + 60 + 96 = 167 names.
    std::set<std::string> names;
    // Records run to the exact end of the file: a record cut anywhere inside fails as incomplete,
    // and a file with no records leaves the loop at once and fails the count test.
    while (!reader.atEnd()) {
        int32_t dimensions = 0;
        int32_t nameLength = 0;
        int32_t type = 0;
        if (!reader.readInt(dimensions) || !reader.readInt(nameLength) || !reader.readInt(type)) {
            return truncated();
        }
        // More than 4 dimensions is refused here, before any extent is read.
        if (!inRange(dimensions, 1, 4) || !inRange(nameLength, 1, 256) || !knownTensorType(type)) {
            return fail("The model file has a damaged tensor.");
        }
        // whisper.cpp counts elements in 32 bits.
        int64_t elements = 1;
        // The product is tested after each extent, so it never exceeds int64: each factor and the
        // running product before it are both at most INT32_MAX.
        for (int32_t d = 0; d < dimensions; ++d) {
            int32_t extent = 0;
            if (!reader.readInt(extent)) {
                return truncated();
            }
            if (extent < 1) {
                return fail("The model file has a damaged tensor.");
            }
            elements *= extent;
            if (elements > std::numeric_limits<int32_t>::max()) {
                return fail("The model file has a tensor too large for whisper.cpp.");
            }
        }
        // nameLength is 1..256, so the buffer is small and the read fills all of it.
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        if (!reader.read(name.data(), name.size())) {
            return truncated();
        }
        if (!names.insert(name).second) {
            return fail("The model file has a tensor twice.");
        }
        const auto ggmlType = static_cast<ggml_type>(type);
        const auto block = static_cast<int64_t>(ggml_blck_size(ggmlType));
        // Elements are stored in whole blocks of the type; a 4096-element tensor of a type with
        // 32-element blocks takes 128 blocks of ggml_type_size bytes, while 4100 elements would be
        // refused.
        if (elements % block != 0) {
            return fail("The model file has a damaged tensor.");
        }
        // elements is at most INT32_MAX, so the byte count fits in 64 bits; the skip then refuses
        // a payload longer than what remains.
        const uint64_t bytes = static_cast<uint64_t>(elements / block) * ggml_type_size(ggmlType);
        if (!reader.skip(bytes)) {
            return truncated();
        }
    }
    // Only the number of distinct names is compared with the number the layer counts imply.
    if (static_cast<int64_t>(names.size()) != expectedTensors) {
        return fail("The model file does not hold every weight of the model.");
    }

    ModelFileCheck check;
    check.sound = true;
    // A vocabulary above the English-only size marks the model multilingual; ond_whisper_open
    // refuses the model when this is false.
    check.multilingual = h.vocabulary > kEnglishOnlyVocabulary;
    check.audioLayers = h.audioLayers;
    return check;
}

}  // namespace ondine
