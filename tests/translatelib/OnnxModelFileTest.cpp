/*
 * Builds small ONNX files by hand as protobuf bytes and checks what `readOnnxSignature` and
 * `readOnnxFile` make of them. `Message` appends tagged fields to a byte string, and `valueInfo`
 * and `craftedModel` nest such messages into a model with a graph. The tests feed that model,
 * every truncation of it and a few foreign byte strings to the reader. They expect a signature
 * only from the whole file, and they expect a file-level problem that tells unreadable files from
 * readable non-ONNX bytes.
 */
#include "translatelib/OnnxModelFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/TemporaryFolder.h"

namespace ondine::translatelib {
namespace {

// Writes protobuf fields, enough to craft small ONNX files.
class Message {
public:
    Message& integer(std::uint32_t field, std::uint64_t value) {
        // A varint field's tag is the field number shifted left by three with wire type 0 in the
        // low bits.
        varint(static_cast<std::uint64_t>(field) << 3);
        varint(value);
        return *this;
    }
    Message& bytes(std::uint32_t field, const std::string& value) {
        // Wire type 2 marks a length-delimited field: the tag, then the byte count as a varint,
        // then the bytes; field 11 gives tag 11 << 3 | 2 = 90.
        varint((static_cast<std::uint64_t>(field) << 3) | 2);
        varint(value.size());
        data_ += value;
        return *this;
    }
    // A nested message is written as a length-delimited field holding the inner message's bytes.
    Message& message(std::uint32_t field, const Message& value) { return bytes(field, value.data_); }
    const std::string& data() const { return data_; }

private:
    // Little-endian base-128: seven bits per byte, high bit set while more bytes follow; 300
    // becomes 0xAC then 0x02.
    void varint(std::uint64_t value) {
        // do/while so that zero still writes one byte, 0x00.
        do {
            data_ += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
            value >>= 7;
        } while (value);
    }
    std::string data_;
};

// A value info: name, and a float tensor type whose dimensions are sizes
// (positive) or symbols (0).
Message valueInfo(const std::string& name, std::vector<std::int64_t> dimensions) {
    Message shape;
    for (std::int64_t size : dimensions) {
        Message dimension;
        // A dimension with a positive size gets an integer field; any other value becomes a
        // symbolic dimension named "batch_size".
        if (size > 0) dimension.integer(1, static_cast<std::uint64_t>(size));
        else dimension.bytes(2, "batch_size");
        shape.message(1, dimension);
    }
    Message tensor;
    tensor.integer(1, 1).message(2, shape);
    Message type;
    type.message(1, tensor);
    Message info;
    info.bytes(1, name).message(2, type);
    return info;
}

// A model whose graph comes last, so that every shorter prefix of it lacks
// part of the graph.
std::string craftedModel() {
    Message weight;
    // A weight named "shared" with 4000 bytes of payload, so many of the truncation lengths tried
    // below cut inside it.
    weight.integer(1, 2).integer(2, 1).bytes(8, "shared").bytes(9, std::string(4000, '\x01'));
    Message node;
    node.bytes(1, "input_ids").bytes(2, "logits").bytes(4, "Identity");
    Message graph;
    graph.message(1, node)
        .bytes(2, "decoder")
        .message(5, weight)
        .message(11, valueInfo("input_ids", {0, 0}))
        .message(11, valueInfo("shared", {2}))  // an initializer listed as an input, as old files do
        .message(11, valueInfo("use_cache_branch", {1}))
        .message(12, valueInfo("logits", {0, 0, 58101}));
    Message opset;
    opset.integer(2, 17);
    Message model;
    model.integer(1, 8).bytes(2, "crafted").message(8, opset).message(7, graph);
    return model.data();
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(OnnxModelFileTest, ReadsInputsOutputsAndTheirSizes) {
    const auto signature = readOnnxSignature(bytesOf(craftedModel()));
    ASSERT_TRUE(signature);
    // "shared" appears both as a weight and among the graph's listed inputs, and the reader must
    // leave it out of the inputs.
    ASSERT_EQ(signature->inputs.size(), 2u);  // the weight listed as an input is not one
    EXPECT_EQ(signature->inputs[0].name, "input_ids");
    EXPECT_EQ(signature->inputs[1].name, "use_cache_branch");
    const OnnxPort* logits = signature->output("logits");
    ASSERT_NE(logits, nullptr);
    ASSERT_EQ(logits->dimensions.size(), 3u);
    // A symbolic dimension reads as having no size.
    EXPECT_FALSE(logits->dimensions[0]);
    EXPECT_EQ(logits->dimensions[2], 58101);
    EXPECT_EQ(signature->input("shared"), nullptr);
}

TEST(OnnxModelFileTest, RefusesEveryTruncationOfAFile) {
    const std::string model = craftedModel();
    // Every length from 0 up to one byte short of the whole model; each prefix lacks part of the
    // graph, so none may yield a signature.
    for (std::size_t length = 0; length < model.size(); ++length)
        EXPECT_FALSE(readOnnxSignature(bytesOf(model.substr(0, length)))) << "a file cut to " << length << " bytes";
}

TEST(OnnxModelFileTest, RefusesFilesThatAreNotOnnx) {
    Message noGraph;
    noGraph.integer(1, 8).bytes(2, "no graph");
    Message graphWithoutInputs;
    graphWithoutInputs.integer(1, 8).message(7, Message().bytes(2, "empty"));
    const std::vector<std::string> foreign{
        "",
        "{\"vocab_size\": 58101}\n",
        std::string("\x08\x08\x3a\xff\xff\xff\xff\x0f", 8),  // a graph longer than the file
        std::string("\x0b\x08\x01", 3),                      // a group, which ONNX never uses
        noGraph.data(),
        graphWithoutInputs.data(),
    };
    for (const auto& bytes : foreign) EXPECT_FALSE(readOnnxSignature(bytesOf(bytes))) << bytes.size() << " bytes";
}

TEST(OnnxModelFileTest, ReadsFilesAndReportsWhyOneCannotBeRead) {
    TemporaryFolder folder;
    const std::string model = craftedModel();
    std::ofstream(folder.path() / "whole.onnx", std::ios::binary) << model;
    std::ofstream(folder.path() / "half.onnx", std::ios::binary) << model.substr(0, model.size() / 2);
    std::ofstream(folder.path() / "empty.onnx", std::ios::binary);

    // Whole and half files give `none` and `notOnnx`. An empty file is readable but not ONNX. A
    // missing path and a folder both count as `unreadable`.
    const OnnxFileReading whole = readOnnxFile(folder.path() / "whole.onnx");
    EXPECT_EQ(whole.problem, OnnxFileProblem::none);
    EXPECT_NE(whole.signature.output("logits"), nullptr);
    EXPECT_EQ(readOnnxFile(folder.path() / "half.onnx").problem, OnnxFileProblem::notOnnx);
    EXPECT_EQ(readOnnxFile(folder.path() / "empty.onnx").problem, OnnxFileProblem::notOnnx);
    EXPECT_EQ(readOnnxFile(folder.path() / "missing.onnx").problem, OnnxFileProblem::unreadable);
    EXPECT_EQ(readOnnxFile(folder.path()).problem, OnnxFileProblem::unreadable);
}

}  // namespace
}  // namespace ondine::translatelib
