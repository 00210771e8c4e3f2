/*
 * Tests the speaker-model check against ONNX model files built byte by byte in memory. Message
 * writes the protobuf wire format. model() nests Messages into a model with one Identity node
 * whose output tensor takes its element type and extents from a Shape, and it adds top-level
 * metadata entries from a Metadata map. check() hands the bytes to checkSpeakerModel, and with()
 * changes one key of kGoodMetadata, so each case differs from a passing model in a single respect.
 * Paths that cannot be read go through checkSpeakerModelFile instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voicelib/SpeakerModelCheck.h"

namespace ondine::voicelib {
namespace {

// Writes protobuf messages field by field, to craft the model files below.
class Message {
public:
    Message& number(std::uint32_t field, std::uint64_t value) {
        key(field, 0);
        varint(value);
        return *this;
    }
    Message& bytes(std::uint32_t field, const std::string& value) {
        key(field, 2);
        // Length-delimited form puts the byte count before the bytes, so a nested message is just
        // its encoded bytes under wire type 2.
        varint(value.size());
        data_ += value;
        return *this;
    }
    Message& message(std::uint32_t field, const Message& value) { return bytes(field, value.data_); }
    Message& raw(const std::string& value) {
        data_ += value;
        return *this;
    }
    const std::string& data() const { return data_; }

private:
    // The key is the field number shifted left by three, with the wire type in the low bits. For
    // example, field 14 with wire type 2 gives (14 << 3) | 2 = 114, which is then written as a
    // varint like any other value.
    void key(std::uint32_t field, std::uint32_t wire) { varint((static_cast<std::uint64_t>(field) << 3) | wire); }
    // Each byte carries seven bits, lowest first, with the top bit set while more bytes follow.
    // For example, 300 gives 300 & 0x7F = 44, then 44 | 0x80 = 0xAC, then 2: two bytes in all.
    // Zero still writes one byte, because the do loop runs once.
    void varint(std::uint64_t value) {
        do {
            std::uint8_t byte = value & 0x7F;
            value >>= 7;
            if (value) byte |= 0x80;
            data_ += static_cast<char>(byte);
        } while (value);
    }
    std::string data_;
};

using Metadata = std::map<std::string, std::optional<std::string>>;

const Metadata kGoodMetadata{{"framework", "3d-speaker"}, {"language", "en"},    {"output_dim", "192"},
                             {"sample_rate", "16000"},    {"normalize_samples", "1"}};

struct Shape {
    std::vector<std::optional<std::uint64_t>> extents{1, 192};  // nothing: an open extent
    std::uint64_t elementType = 1;                                // float
};

// A model with one input, one node and one output of `shape`.
std::string model(const Metadata& metadata = kGoodMetadata, const Shape& shape = {}) {
    // Each extent becomes a dimension holding either a fixed value (field 1) or a named symbol
    // (field 2); an open extent is written as the symbol "batch".
    Message dims;
    for (const auto& extent : shape.extents) {
        Message dim;
        if (extent)
            dim.number(1, *extent);
        else
            dim.bytes(2, "batch");
        dims.message(1, dim);
    }
    const Message tensor = Message().number(1, shape.elementType).message(2, dims);
    const Message output = Message().bytes(1, "embedding").message(2, Message().message(1, tensor));
    const Message input = Message().bytes(1, "features");
    const Message node = Message().bytes(1, "features").bytes(2, "embedding").bytes(4, "Identity");
    // The graph carries the node, a name, one input and one output, and the output's type holds
    // the tensor built above, so the check finds the embedding shape there.
    const Message graph = Message().message(1, node).bytes(2, "test").message(11, input).message(12, output);

    Message top;
    // The top-level fields are ir_version 8, a producer name, the graph and an opset import of
    // version 13. Metadata entries follow as repeated field 14, in the sorted key order of
    // std::map.
    top.number(1, 8).bytes(2, "test").message(7, graph).message(8, Message().number(2, 13));
    for (const auto& [key, value] : metadata) {
        // A key mapped to nothing writes no entry, which is how with() removes a key entirely.
        if (value) top.message(14, Message().bytes(1, key).bytes(2, *value));
    }
    return top.data();
}

SpeakerModelProblem check(const std::string& bytes) {
    return checkSpeakerModel({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Metadata with(const std::string& key, std::optional<std::string> value) {
    Metadata metadata = kGoodMetadata;
    metadata[key] = std::move(value);
    return metadata;
}

TEST(SpeakerModelCheck, AcceptsASpeakerNetworkThatSherpaOnnxReadsSafely) {
    EXPECT_EQ(check(model()), SpeakerModelProblem::none);
    EXPECT_EQ(check(model(with("framework", "wespeaker"))), SpeakerModelProblem::none);
    EXPECT_EQ(check(model(with("feature_normalize_type", "global-mean"))), SpeakerModelProblem::none);
    EXPECT_EQ(check(model(kGoodMetadata, {.extents = {std::nullopt, 192}})), SpeakerModelProblem::none);
    EXPECT_EQ(check(model(kGoodMetadata, {.extents = {std::nullopt, std::nullopt}})), SpeakerModelProblem::none)
        << "an open signature length is left to the metadata";
}

TEST(SpeakerModelCheck, RefusesMetadataThatMakesSherpaOnnxExit) {
    // Each case changes or removes one key of an otherwise passing model, so the reported problem
    // can only come from that key; "192 " fails only because of its trailing space.
    const std::vector<std::pair<const char*, Metadata>> cases{
        {"no framework", with("framework", std::nullopt)},
        {"another framework", with("framework", "nemo")},
        {"no language", with("language", std::nullopt)},
        {"an empty language", with("language", "")},
        {"no output_dim", with("output_dim", std::nullopt)},
        {"another output_dim", with("output_dim", "256")},
        {"an output_dim that is not a number", with("output_dim", "192 ")},
        {"no sample_rate", with("sample_rate", std::nullopt)},
        {"another sample rate", with("sample_rate", "8000")},
        {"no normalize_samples", with("normalize_samples", std::nullopt)},
        {"a negative normalize_samples", with("normalize_samples", "-1")},
        {"an unknown feature normalisation", with("feature_normalize_type", "cmvn")},
        {"no metadata at all", {}},
    };
    for (const auto& [what, metadata] : cases) {
        EXPECT_EQ(check(model(metadata)), SpeakerModelProblem::unsupportedMetadata) << what;
    }

    // Two entries of one key: which one sherpa-onnx reads is not ours to guess.
    std::string twice = model();
    // Appending a field-14 message after a complete model adds a second framework entry, because
    // entries of a repeated field accumulate wherever they appear in the message.
    twice += Message().message(14, Message().bytes(1, "framework").bytes(2, "3d-speaker")).data();
    EXPECT_EQ(check(twice), SpeakerModelProblem::unsupportedMetadata);
}

TEST(SpeakerModelCheck, RefusesOutputsThatAreNot192Floats) {
    // A wrong element count, rank, zero extent or element type all give wrongOutput; 11 is the
    // type code the label calls doubles, against 1 for float.
    const std::vector<std::pair<const char*, Shape>> cases{
        {"128 values", {.extents = {1, 128}}},
        {"rank 3", {.extents = {1, 1, 192}}},
        {"rank 1", {.extents = {192}}},
        {"a zero extent", {.extents = {1, 0}}},
        {"doubles", {.extents = {1, 192}, .elementType = 11}},
    };
    for (const auto& [what, shape] : cases) {
        EXPECT_EQ(check(model(kGoodMetadata, shape)), SpeakerModelProblem::wrongOutput) << what;
    }
}

TEST(SpeakerModelCheck, RefusesFilesThatAreNotWellFormedOnnx) {
    const std::string good = model();
    // Each case breaks either the protobuf encoding or a required top-level field of the model,
    // and each must be reported as notOnnx rather than as a metadata or output problem.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"nothing", ""},
        {"text", "this is not a model\n"},
        {"cut short inside the graph", good.substr(0, good.size() / 2)},
        {"one byte missing", good.substr(0, good.size() - 1)},
        {"a trailing partial key", good + "\x80"},
        {"a varint longer than 64 bits", good + std::string(11, '\xFF')},
        {"a length past the end", good + Message().raw("\x3A\xFF\xFF\x03").data()},
        {"a group", good + "\x0B"},
        {"field number zero", good + std::string("\x02\x00", 2)},
        {"no graph", Message().number(1, 8).data()},
        {"no ir_version", model().substr(2)},
        {"the graph as a number", Message().number(1, 8).number(7, 1).data()},
        {"two graphs", good + Message().message(7, Message()).data()},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_EQ(check(bytes), SpeakerModelProblem::notOnnx) << what;
    }
    // A graph that parses but lists no output passes the structural checks and then fails on the
    // output, so it is wrongOutput, not notOnnx.
    EXPECT_EQ(check(Message().number(1, 8).message(7, Message()).data()), SpeakerModelProblem::wrongOutput)
        << "a graph without outputs";
}

TEST(SpeakerModelCheck, ReportsAFileThatCannotBeReadAsUnreadable) {
    EXPECT_EQ(checkSpeakerModelFile("/nonexistent/speaker.onnx"), SpeakerModelProblem::unreadable);
    // A directory path and a null path are both reported as unreadable, just like a missing file.
    EXPECT_EQ(checkSpeakerModelFile("/"), SpeakerModelProblem::unreadable);
    EXPECT_EQ(checkSpeakerModelFile(nullptr), SpeakerModelProblem::unreadable);
}

}  // namespace
}  // namespace ondine::voicelib
