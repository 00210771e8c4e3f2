#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ondine::translatelib {

// The inputs and outputs of an ONNX network, read from the file's protobuf
// framing without loading it: the few fields that matter, every length
// checked against the file, the weights skipped. This is how a model folder
// is checked cheaply, and how a truncated or foreign file is refused before
// ONNX Runtime sees it.
struct OnnxPort {
    std::string name;
    // One entry per dimension: its size when fixed, none when symbolic.
    std::vector<std::optional<std::int64_t>> dimensions;
};

struct OnnxSignature {
    std::vector<OnnxPort> inputs;  // without initializers listed as inputs
    std::vector<OnnxPort> outputs;

    const OnnxPort* input(const std::string& name) const;
    const OnnxPort* output(const std::string& name) const;
};

// None when the bytes are not a complete ONNX model (foreign, truncated or
// without a graph).
std::optional<OnnxSignature> readOnnxSignature(std::span<const std::uint8_t> bytes);

enum class OnnxFileProblem { none, unreadable, notOnnx };

struct OnnxFileReading {
    OnnxFileProblem problem = OnnxFileProblem::none;
    OnnxSignature signature;
};

// Maps the file to read it; never throws.
OnnxFileReading readOnnxFile(const std::filesystem::path& path) noexcept;

}  // namespace ondine::translatelib
