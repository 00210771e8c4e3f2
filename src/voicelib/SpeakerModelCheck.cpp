/*
 * Decides from a file's bytes alone, without running it, whether it is an ONNX speaker network the
 * voice library can open. checkSpeakerModelFile reads the whole regular file into memory and
 * passes it to checkSpeakerModel. That function walks the top-level message with FieldReader,
 * gathers metadata entries into Metadata, then hands the single graph to checkGraph and its first
 * output to checkOutput. Each nested message gets its own FieldReader over a span into the same
 * buffer, so nothing is copied and no span may outlive the buffer. The first problem found is
 * returned, and structural faults come back as notOnnx before any output or metadata rule is
 * applied.
 */
#include "voicelib/SpeakerModelCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "voicelib/OndVoice.h"

namespace ondine::voicelib {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Protobuf wire types.
enum Wire : std::uint32_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// value is set only for varints and bytes only for length-delimited fields; fixed-width fields
// carry just their number and wire type.
struct Field {
    std::uint32_t number = 0;
    std::uint32_t wire = 0;
    std::uint64_t value = 0;  // a varint's value
    Bytes bytes;              // a length-delimited field's contents
};

// Walks the fields of one message. Groups (wire types 3 and 4) are refused:
// ONNX never writes them.
class FieldReader {
public:
    // An empty span yields no fields and no failure.
    explicit FieldReader(Bytes bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // The next field, or nothing at the end of the message or at a fault
    // (then failed() is true).
    std::optional<Field> next() {
        // A reader that has failed keeps returning nothing, so each while (next()) loop simply
        // ends and its caller must check failed() afterwards.
        if (at_ == end_ || failed_) return std::nullopt;
        std::uint64_t key = 0;
        // The key packs the field number above three wire-type bits. Field number 0, or one above
        // protobuf's maximum of 2^29 − 1, means the bytes are not protobuf. Example: key 0x3A is
        // field 7, wire type 2.
        if (!readVarint(key) || (key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF) return fail();
        Field field;
        field.number = static_cast<std::uint32_t>(key >> 3);
        field.wire = static_cast<std::uint32_t>(key & 7);
        switch (field.wire) {
            case varint:
                if (!readVarint(field.value)) return fail();
                break;
            case fixed64:
                if (!skip(8)) return fail();
                break;
            case fixed32:
                if (!skip(4)) return fail();
                break;
            case lengthDelimited: {
                std::uint64_t length = 0;
                // The length is checked against the bytes left before the pointer moves, so a
                // declared length past the end fails instead of reaching beyond the buffer.
                if (!readVarint(length) || length > static_cast<std::uint64_t>(end_ - at_)) return fail();
                field.bytes = Bytes(at_, static_cast<std::size_t>(length));
                at_ += length;
                break;
            }
            // Wire types 3, 4, 6 and 7 all land here.
            default:
                return fail();
        }
        return field;
    }

    bool failed() const { return failed_; }

private:
    bool readVarint(std::uint64_t& value) {
        value = 0;
        // Little-endian base 128: each byte adds its low seven bits and a set high bit continues,
        // so there are at most ten bytes. Example: 0x96 0x01 gives 0x16 + (1 << 7) = 150.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return false;
            const std::uint8_t byte = *at_++;
            if (shift == 63 && byte > 1) return false;  // more than 64 bits
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    bool skip(std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) < count) return false;
        at_ += count;
        return true;
    }
    std::nullopt_t fail() {
        failed_ = true;
        return std::nullopt;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    bool failed_ = false;
};

// A view without a copy, valid only while the file buffer lives.
std::string_view text(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// A non-negative decimal number of at most nine digits, nothing else.
std::optional<std::int32_t> decimal(std::string_view value) {
    // Nine digits keep the result at most 999999999, below 2^31 − 1, so the sum cannot overflow.
    // An empty string, a sign or a space is refused.
    if (value.empty() || value.size() > 9) return std::nullopt;
    std::int32_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The metadata entries sherpa-onnx reads for a speaker network.
struct Metadata {
    // Key doubles as an index into names and values, and count sizes both arrays, so adding a key
    // before count keeps them in step.
    enum Key { framework, language, outputDim, sampleRate, normalizeSamples, featureNormalizeType, count };
    static constexpr std::array<std::string_view, count> names{
        "framework", "language", "output_dim", "sample_rate", "normalize_samples", "feature_normalize_type"};

    // The value of each recognised key, empty while it is absent; the views point into the file
    // buffer.
    std::array<std::optional<std::string_view>, count> values;
    // Set when a recognised key appears twice; acceptable() then refuses the file rather than pick
    // one of the values.
    bool duplicated = false;

    // One metadata_props entry: key = 1, value = 2.
    bool add(Bytes entry) {
        // Within an entry, a later key or value field replaces an earlier one, and other field
        // numbers are skipped. An entry without a key has the empty key, which matches no name and
        // is ignored.
        FieldReader reader(entry);
        std::string_view key, value;
        while (const auto field = reader.next()) {
            if (field->number == 1 || field->number == 2) {
                if (field->wire != lengthDelimited) return false;
                (field->number == 1 ? key : value) = text(field->bytes);
            }
        }
        if (reader.failed()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (names[i] != key) continue;
            if (values[i]) duplicated = true;
            values[i] = value;
        }
        return true;
    }

    // The framework must be one of the two named toolkits, the language must be non-empty,
    // output_dim must be 192 and sample_rate 16000. normalize_samples may be any decimal, and
    // feature_normalize_type may be absent, empty or global-mean. Example: output_dim "0192"
    // passes as 192, while "192 " fails.
    bool acceptable() const {
        if (duplicated) return false;
        const auto& frameworkName = values[framework];
        if (!frameworkName || (*frameworkName != "wespeaker" && *frameworkName != "3d-speaker")) return false;
        if (!values[language] || values[language]->empty()) return false;
        // A missing or non-decimal value leaves nullopt, which compares unequal to 192 and is
        // refused like a wrong number.
        const auto dim = values[outputDim] ? decimal(*values[outputDim]) : std::nullopt;
        if (dim != OND_VOICE_DIMENSION) return false;
        // The library always feeds 16 kHz audio.
        const auto rate = values[sampleRate] ? decimal(*values[sampleRate]) : std::nullopt;
        if (rate != 16000) return false;
        // Only the form is checked: "0" passes, because the optional holds a value whatever the
        // number is.
        if (!values[normalizeSamples] || !decimal(*values[normalizeSamples])) return false;
        const auto& normalisation = values[featureNormalizeType];
        return !normalisation || normalisation->empty() || *normalisation == "global-mean";
    }
};

// The first graph output must be float signatures of 192 values: a tensor of
// rank 2 whose last extent is 192 or left open. (An open extent cannot be
// checked before running the network; exported speaker networks fix it.)
SpeakerModelProblem checkOutput(Bytes valueInfo) {
    constexpr std::uint64_t kFloat = 1;
    FieldReader info(valueInfo);
    std::optional<Bytes> type;
    // Field 2 of the output's description is its type, and if it repeats, the last one counts. An
    // output without a type is not constrained and passes.
    while (const auto field = info.next()) {
        if (field->number == 2) {
            if (field->wire != lengthDelimited) return SpeakerModelProblem::notOnnx;
            type = field->bytes;
        }
    }
    if (info.failed()) return SpeakerModelProblem::notOnnx;
    if (!type) return SpeakerModelProblem::none;

    std::optional<Bytes> tensor;
    bool otherType = false;
    FieldReader typeReader(*type);
    // Field 1 is a tensor type. Any of the other listed kinds makes the output wrongOutput, even
    // when a tensor field appears as well.
    while (const auto field = typeReader.next()) {
        if (field->number == 1) {
            if (field->wire != lengthDelimited) return SpeakerModelProblem::notOnnx;
            tensor = field->bytes;
        } else if (field->number == 4 || field->number == 5 || field->number == 8 || field->number == 9) {
            otherType = true;  // sequence, map, sparse tensor, optional
        }
    }
    if (typeReader.failed()) return SpeakerModelProblem::notOnnx;
    if (otherType || !tensor) return SpeakerModelProblem::wrongOutput;

    std::optional<Bytes> shape;
    FieldReader tensorReader(*tensor);
    // Field 1 is the element type, which must be float, and field 2 is the shape, the last one
    // read counting. An absent element type or an absent shape is not refused.
    while (const auto field = tensorReader.next()) {
        if (field->number == 1) {
            if (field->wire != varint) return SpeakerModelProblem::notOnnx;
            if (field->value != kFloat) return SpeakerModelProblem::wrongOutput;
        } else if (field->number == 2) {
            if (field->wire != lengthDelimited) return SpeakerModelProblem::notOnnx;
            shape = field->bytes;
        }
    }
    if (tensorReader.failed()) return SpeakerModelProblem::notOnnx;
    if (!shape) return SpeakerModelProblem::none;

    int rank = 0;
    // The last dimension's extent, 0 while it is left open.
    std::uint64_t lastExtent = 0;
    FieldReader shapeReader(*shape);
    // Each field 1 of the shape is one dimension. lastExtent is reset for each dimension, so it
    // ends as the last dimension's fixed extent, or 0 when that dimension gives none. Example: [N,
    // 192] ends with rank 2 and 192 and passes; [1, 256] is refused; [1, 192, 1] has rank 3 and is
    // refused.
    while (const auto field = shapeReader.next()) {
        if (field->number != 1) continue;
        if (field->wire != lengthDelimited) return SpeakerModelProblem::notOnnx;
        ++rank;
        lastExtent = 0;
        FieldReader dimension(field->bytes);
        while (const auto part = dimension.next()) {
            if (part->number == 1) {
                if (part->wire != varint) return SpeakerModelProblem::notOnnx;
                // An explicit extent of 0 is refused here, which frees 0 to mean an open extent
                // below.
                if (part->value == 0) return SpeakerModelProblem::wrongOutput;
                lastExtent = part->value;
            }
        }
        if (dimension.failed()) return SpeakerModelProblem::notOnnx;
    }
    if (shapeReader.failed()) return SpeakerModelProblem::notOnnx;
    if (rank != 2) return SpeakerModelProblem::wrongOutput;
    if (lastExtent != 0 && lastExtent != OND_VOICE_DIMENSION) return SpeakerModelProblem::wrongOutput;
    return SpeakerModelProblem::none;
}

SpeakerModelProblem checkGraph(Bytes graph) {
    FieldReader reader(graph);
    std::optional<Bytes> firstOutput;
    // Every field of the graph is still parsed, so a fault anywhere gives notOnnx, but only the
    // first output is judged.
    while (const auto field = reader.next()) {
        if (field->number == 12) {  // output
            if (field->wire != lengthDelimited) return SpeakerModelProblem::notOnnx;
            if (!firstOutput) firstOutput = field->bytes;
        }
    }
    if (reader.failed()) return SpeakerModelProblem::notOnnx;
    if (!firstOutput) return SpeakerModelProblem::wrongOutput;
    return checkOutput(*firstOutput);
}

}  // namespace

// Unknown fields are skipped. The message must parse to its end and carry an ir_version and
// exactly one graph. Output problems are reported before metadata ones, and a malformed metadata
// entry counts as notOnnx rather than unsupportedMetadata.
SpeakerModelProblem checkSpeakerModel(Bytes model) {
    // ModelProto: ir_version = 1, graph = 7, metadata_props = 14.
    FieldReader reader(model);
    bool hasVersion = false;
    int graphs = 0;
    Bytes graph;
    Metadata metadata;
    while (const auto field = reader.next()) {
        switch (field->number) {
            case 1:
                if (field->wire != varint) return SpeakerModelProblem::notOnnx;
                hasVersion = true;
                break;
            case 7:
                if (field->wire != lengthDelimited) return SpeakerModelProblem::notOnnx;
                ++graphs;
                graph = field->bytes;
                break;
            case 14:
                if (field->wire != lengthDelimited || !metadata.add(field->bytes)) return SpeakerModelProblem::notOnnx;
                break;
            default:
                break;
        }
    }
    if (reader.failed() || !hasVersion || graphs != 1) return SpeakerModelProblem::notOnnx;
    const SpeakerModelProblem graphProblem = checkGraph(graph);
    if (graphProblem != SpeakerModelProblem::none) return graphProblem;
    if (!metadata.acceptable()) return SpeakerModelProblem::unsupportedMetadata;
    return SpeakerModelProblem::none;
}

SpeakerModelProblem checkSpeakerModelFile(const char* path) noexcept {
    // Read into memory rather than mapped: a file cut short while it is being
    // read must give a refusal, not a bus error.
    constexpr off_t kLargestModel = 0x7FFFFFFF;  // protobuf's own limit on a message
    // A null path and a file that cannot be opened both give unreadable.
    if (!path) return SpeakerModelProblem::unreadable;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return SpeakerModelProblem::unreadable;
    // This stays unreadable when fstat fails or the path is not a regular file, such as a
    // directory or a device.
    SpeakerModelProblem problem = SpeakerModelProblem::unreadable;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        // An empty file, or one over the limit, is refused without being read.
        if (status.st_size == 0 || status.st_size > kLargestModel) {
            problem = SpeakerModelProblem::notOnnx;
        } else {
            try {
                std::vector<std::uint8_t> contents(static_cast<std::size_t>(status.st_size));
                std::size_t filled = 0;
                while (filled < contents.size()) {
                    const ssize_t got = ::read(descriptor, contents.data() + filled, contents.size() - filled);
                    // An interrupted read is retried. A result of 0 (the file shrank) or any other
                    // error ends the loop with filled short of the size, which gives unreadable.
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) break;
                    filled += static_cast<std::size_t>(got);
                }
                problem = filled == contents.size() ? checkSpeakerModel(contents) : SpeakerModelProblem::unreadable;
            } catch (...) {
                problem = SpeakerModelProblem::unreadable;  // no memory for it
            }
        }
    }
    ::close(descriptor);
    return problem;
}

}  // namespace ondine::voicelib
