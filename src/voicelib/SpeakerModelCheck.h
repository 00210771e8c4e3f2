#pragma once

// What the voice library checks in a speaker network before sherpa-onnx reads
// it.
//
// sherpa-onnx does not contain a bad model: a file that is not ONNX throws a
// C++ exception out of the create call, a network without its metadata makes
// it call exit(), an unknown framework gives an extractor that crashes on its
// first use, an unknown feature normalisation exits on the first signature,
// and a network whose output is not as long as its metadata says makes it
// copy past the end of a buffer. So the library reads the file's protobuf
// framing itself (only the few fields that matter, every length checked) and
// hands the path to sherpa-onnx only when the network is one it reads safely
// and whose signatures have 192 values.

#include <cstdint>
#include <span>

namespace ondine::voicelib {

enum class SpeakerModelProblem {
    none,
    unreadable,           // missing, not a regular file, or cannot be read
    notOnnx,              // not a well-formed ONNX model
    unsupportedMetadata,  // metadata missing, duplicated or with values sherpa-onnx refuses
    wrongOutput,          // no output, or one that is not 192 floats per signature
};

SpeakerModelProblem checkSpeakerModel(std::span<const std::uint8_t> model);
// Reads the file by mapping it; never throws.
SpeakerModelProblem checkSpeakerModelFile(const char* path) noexcept;

}  // namespace ondine::voicelib
