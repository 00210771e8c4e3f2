/*
 * Reads an ONNX file's graph inputs and outputs straight from its protobuf bytes, without ONNX
 * Runtime. readOnnxFile maps the file read-only and passes the bytes to readOnnxSignature. That
 * function takes the model's IR version and graph, then the graph's initializer names and input
 * and output value infos. Each nested message is read by its own MessageReader over a span of the
 * outer one, so only names are copied. A failure in any reader fails the whole reading.
 */
#include "translatelib/OnnxModelFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace ondine::translatelib {

namespace {

// Protobuf's wire types.
constexpr std::uint32_t kVarint = 0;
// Fixed-width fields are only skipped. Wire types 3 and 4 (groups) have no constant here, so
// next() fails on them.
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kLengthDelimited = 2;
constexpr std::uint32_t kFixed32 = 5;

// Field numbers of onnx.proto's messages that are read here.
constexpr std::uint32_t kModelIrVersion = 1;
// Numbers repeat across messages (1 appears in five of them here), so each one is only compared
// while reading the message it belongs to.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kTensorName = 8;
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorTypeShape = 2;
constexpr std::uint32_t kShapeDimension = 1;
constexpr std::uint32_t kDimensionValue = 1;

// One protobuf field: its number and, by wire type, its integer or its bytes.
struct Field {
    std::uint32_t number = 0;
    std::uint32_t wireType = 0;
    std::uint64_t integer = 0;
    std::span<const std::uint8_t> bytes;
};

// Reads the fields of one message in order; stops with failed() at the first
// field that does not fit in the message.
class MessageReader {
public:
    explicit MessageReader(std::span<const std::uint8_t> message) : rest_(message) {}

    // Returns false both at the clean end of the message and on a malformed field; callers tell
    // the two apart with failed(). Once failed_ is set, every later call returns false at once.
    bool next(Field& field) {
        if (rest_.empty() || failed_) return false;
        std::uint64_t tag = 0;
        // A tag is the field number shifted left by three over the wire type: 0x52 is field 10
        // with wire type 2. Field number 0 is refused, and so are numbers beyond 32 bits.
        if (!varint(tag) || tag >> 3 == 0 || tag >> 3 > UINT32_MAX) return fail();
        field = Field{static_cast<std::uint32_t>(tag >> 3), static_cast<std::uint32_t>(tag & 7), 0, {}};
        switch (field.wireType) {
        case kVarint: return varint(field.integer) || fail();
        case kFixed64: return skip(8) || fail();
        case kFixed32: return skip(4) || fail();
        case kLengthDelimited: {
            std::uint64_t length = 0;
            // The length is checked against the bytes left before the span is cut, so a truncated
            // file fails here instead of reading past the mapping.
            if (!varint(length) || length > rest_.size()) return fail();
            field.bytes = rest_.first(static_cast<std::size_t>(length));
            rest_ = rest_.subspan(static_cast<std::size_t>(length));
            return true;
        }
        default: return fail();  // groups are not used by ONNX
        }
    }
    bool failed() const { return failed_; }

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    bool skip(std::size_t count) {
        if (count > rest_.size()) return false;
        rest_ = rest_.subspan(count);
        return true;
    }
    // Base-128 varint: each byte gives seven bits, low group first, and a set high bit means
    // another byte follows. 0xAC 0x02 gives 0x2C + (2 << 7) = 300. At most ten bytes are read
    // (shifts 0 to 63), and running out of bytes first counts as a failure.
    bool varint(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty()) return false;
            const std::uint8_t byte = rest_.front();
            rest_ = rest_.subspan(1);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }

    std::span<const std::uint8_t> rest_;
    bool failed_ = false;
};

std::string text(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Only the name is taken; the data fields are passed over as spans, so weights cost nothing to
// read. An unnamed tensor also yields none, which readOnnxSignature treats as a parse failure.
std::optional<std::string> tensorName(std::span<const std::uint8_t> tensor) {
    MessageReader reader(tensor);
    Field field;
    std::optional<std::string> name;
    while (reader.next(field))
        if (field.number == kTensorName && field.wireType == kLengthDelimited) name = text(field.bytes);
    if (reader.failed()) return std::nullopt;
    return name;
}

// The dimensions of a tensor type; none when the message does not parse.
std::optional<std::vector<std::optional<std::int64_t>>> dimensions(std::span<const std::uint8_t> type) {
    // A dimension without a dim_value (a symbolic one) is pushed as none, so positions stay
    // aligned with the shape. A type that is not a tensor gives an empty list, not none.
    std::vector<std::optional<std::int64_t>> result;
    MessageReader typeReader(type);
    Field field;
    while (typeReader.next(field)) {
        if (field.number != kTypeTensor || field.wireType != kLengthDelimited) continue;
        MessageReader tensorReader(field.bytes);
        Field tensorField;
        while (tensorReader.next(tensorField)) {
            if (tensorField.number != kTensorTypeShape || tensorField.wireType != kLengthDelimited) continue;
            MessageReader shapeReader(tensorField.bytes);
            Field dimension;
            while (shapeReader.next(dimension)) {
                if (dimension.number != kShapeDimension || dimension.wireType != kLengthDelimited) continue;
                MessageReader dimensionReader(dimension.bytes);
                Field value;
                std::optional<std::int64_t> size;
                while (dimensionReader.next(value))
                    if (value.number == kDimensionValue && value.wireType == kVarint)
                        size = static_cast<std::int64_t>(value.integer);
                if (dimensionReader.failed()) return std::nullopt;
                result.push_back(size);
            }
            if (shapeReader.failed()) return std::nullopt;
        }
        if (tensorReader.failed()) return std::nullopt;
    }
    if (typeReader.failed()) return std::nullopt;
    return result;
}

std::optional<OnnxPort> port(std::span<const std::uint8_t> valueInfo) {
    OnnxPort result;
    MessageReader reader(valueInfo);
    Field field;
    bool named = false;
    while (reader.next(field)) {
        if (field.wireType != kLengthDelimited) continue;
        if (field.number == kValueInfoName) {
            result.name = text(field.bytes);
            named = true;
        } else if (field.number == kValueInfoType) {
            auto sizes = dimensions(field.bytes);
            if (!sizes) return std::nullopt;
            result.dimensions = std::move(*sizes);
        }
    }
    if (reader.failed() || !named) return std::nullopt;
    return result;
}

const OnnxPort* find(const std::vector<OnnxPort>& ports, const std::string& name) {
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const OnnxPort& p) { return p.name == name; });
    return found == ports.end() ? nullptr : &*found;
}

}  // namespace

const OnnxPort* OnnxSignature::input(const std::string& name) const { return find(inputs, name); }
const OnnxPort* OnnxSignature::output(const std::string& name) const { return find(outputs, name); }

// Needs a positive ir_version and a graph field. When several graph fields appear, the last one is
// read.
std::optional<OnnxSignature> readOnnxSignature(std::span<const std::uint8_t> bytes) {
    MessageReader model(bytes);
    Field field;
    std::optional<std::span<const std::uint8_t>> graph;
    bool versioned = false;
    while (model.next(field)) {
        if (field.number == kModelIrVersion && field.wireType == kVarint) versioned = field.integer > 0;
        if (field.number == kModelGraph && field.wireType == kLengthDelimited) graph = field.bytes;
    }
    if (model.failed() || !versioned || !graph) return std::nullopt;

    OnnxSignature signature;
    // Initializer names are gathered during the same pass and filtered out only afterwards,
    // because the graph's fields may come in any order.
    std::set<std::string> initializers;
    MessageReader reader(*graph);
    while (reader.next(field)) {
        if (field.wireType != kLengthDelimited) continue;
        if (field.number == kGraphInitializer) {
            auto name = tensorName(field.bytes);
            if (!name) return std::nullopt;
            initializers.insert(*name);
        } else if (field.number == kGraphInput || field.number == kGraphOutput) {
            auto found = port(field.bytes);
            if (!found) return std::nullopt;
            (field.number == kGraphInput ? signature.inputs : signature.outputs).push_back(std::move(*found));
        }
    }
    // Both lists are checked for emptiness before the initializers are taken out of the inputs.
    if (reader.failed() || signature.inputs.empty() || signature.outputs.empty()) return std::nullopt;
    // Older files list initializers among the inputs too; they are weights.
    std::erase_if(signature.inputs, [&](const OnnxPort& input) { return initializers.contains(input.name); });
    return signature;
}

// Anything other than a regular file, such as a folder or a device, counts as unreadable.
OnnxFileReading readOnnxFile(const std::filesystem::path& path) noexcept {
    OnnxFileReading reading;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (descriptor >= 0) ::close(descriptor);
        reading.problem = OnnxFileProblem::unreadable;
        return reading;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // The descriptor can be closed at once because the mapping holds its own reference to the
    // file. An empty file is never mapped (mmap refuses length zero) and is reported as notOnnx
    // rather than unreadable.
    void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0) : MAP_FAILED;
    ::close(descriptor);
    if (mapped == MAP_FAILED) {
        reading.problem = size > 0 ? OnnxFileProblem::unreadable : OnnxFileProblem::notOnnx;
        return reading;
    }
    // Any exception becomes unreadable, and the mapping is released on every path after this
    // point.
    try {
        auto signature = readOnnxSignature({static_cast<const std::uint8_t*>(mapped), size});
        if (signature) reading.signature = std::move(*signature);
        else reading.problem = OnnxFileProblem::notOnnx;
    } catch (...) {
        reading.problem = OnnxFileProblem::unreadable;  // out of memory for the names
    }
    ::munmap(mapped, size);
    return reading;
}

}  // namespace ondine::translatelib
