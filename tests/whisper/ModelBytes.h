/*
 * Builds a complete model file as a byte string in one pass: skeletonModel writes the magic
 * number, eleven hyper-parameters, a zeroed mel filter bank, a short vocabulary, and then one
 * header-plus-data record per tensor. ModelShape carries the few values a test varies. ModelBytes
 * returns the bytes together with offsets recorded as each section begins, so a caller can
 * truncate or patch the bytes at known places without parsing them again. Each call builds fresh
 * bytes, and nothing is shared between calls.
 */
#pragma once

// Whisper model files made in memory, in whisper.cpp's format: a sound
// "skeleton" with the smallest dimensions the format allows and all-zero
// weights, plus the byte offsets of its sections so a test can cut it where a
// broken download would.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ondine::test {

// Inputs to skeletonModel. state is the width written twice among the hyper-parameters and used as
// n in every tensor shape.
struct ModelShape {
    int32_t vocabulary = 51865; // multilingual; 51864 is English-only
    int32_t state = 4;
    int32_t audioLayers = 1;
    int32_t textLayers = 1;
    // Written as the last hyper-parameter, at byte 44: four bytes of magic plus ten earlier ints.
    int32_t fileType = 1; // mostly f16
    // Chooses the four-token vocabulary that includes " " or the two-token one without it.
    bool blankToken = true;
};

// Every offset indexes into bytes. With the default shape, filtersAt is 4 + 11 * 4 = 48 and
// vocabularyAt is 48 + 8 + 80 * 201 * 4 = 64376.
struct ModelBytes {
    std::string bytes;
    std::size_t filtersAt = 0;      // after magic and hyper-parameters
    std::size_t vocabularyAt = 0;   // after the mel filters
    std::size_t tensorsAt = 0;      // first tensor header
    // Start of the final tensor's zeroed data, just after its name. With the default shape that
    // tensor is decoder.blocks.0.mlp.2.bias, with 16 bytes of data.
    std::size_t lastTensorDataAt = 0;
    std::size_t conv1DimsAt = 0;    // first dimension of encoder.conv1.weight
};

namespace detail {

// Appends the four bytes of value in host byte order.
inline void putInt(std::string &out, int32_t value) {
    char raw[4];
    std::memcpy(raw, &value, 4);
    out.append(raw, 4);
}

struct TensorSpec {
    std::string name;
    std::vector<int32_t> dims; // ggml order
    int32_t type;              // 0 f32, 1 f16
};

} // namespace detail

// The contexts, head count and mel count are fixed here, so only ModelShape varies. All tensor
// data is zero bytes: the file is sized like a model of these dimensions but carries no weights.
inline ModelBytes skeletonModel(const ModelShape &shape = {}) {
    using detail::putInt;
    constexpr int32_t audioContext = 2, textContext = 2, heads = 1, mels = 80, fftBins = 201;
    const int32_t n = shape.state;
    ModelBytes model;
    std::string &out = model.bytes;

    putInt(out, 0x67676d6c);
    // Eleven ints in this order. State and heads appear once for the audio side and once for the
    // text side.
    for (int32_t v : {shape.vocabulary, audioContext, n, heads, shape.audioLayers, textContext, n, heads,
                      shape.textLayers, mels, shape.fileType}) {
        putInt(out, v);
    }
    model.filtersAt = out.size();
    putInt(out, mels);
    putInt(out, fftBins);
    // 80 * 201 filter values of four bytes each, which is 64320 zero bytes.
    out.append(static_cast<std::size_t>(mels * fftBins) * 4, '\0');

    model.vocabularyAt = out.size();
    const std::vector<std::string> tokens = shape.blankToken ? std::vector<std::string>{" ", " -", " '", "a"}
                                                             : std::vector<std::string>{"b", "c"};
    // The count written is the number of listed tokens, not shape.vocabulary. Each token is then
    // its length followed by its bytes, with no terminator.
    putInt(out, static_cast<int32_t>(tokens.size()));
    for (const std::string &token : tokens) {
        putInt(out, static_cast<int32_t>(token.size()));
        out += token;
    }

    // File order follows this vector: these eleven tensors, then each encoder block, then each
    // decoder block. So the first header always belongs to encoder.positional_embedding.
    std::vector<detail::TensorSpec> specs = {
        {"encoder.positional_embedding", {n, audioContext}, 0},
        {"encoder.conv1.weight", {3, mels, n}, 1},
        {"encoder.conv1.bias", {1, n}, 0},
        {"encoder.conv2.weight", {3, n, n}, 1},
        {"encoder.conv2.bias", {1, n}, 0},
        {"encoder.ln_post.weight", {n}, 0},
        {"encoder.ln_post.bias", {n}, 0},
        {"decoder.positional_embedding", {n, textContext}, 0},
        {"decoder.token_embedding.weight", {n, shape.vocabulary}, 1},
        {"decoder.ln.weight", {n}, 0},
        {"decoder.ln.bias", {n}, 0},
    };
    // Encoder blocks pass cross as false; decoder blocks pass true and also get a cross-attention
    // norm and a second attention set. With the default shape this gives 11 + 15 + 24 = 50
    // tensors.
    const auto block = [&](const std::string &prefix, bool cross) {
        // Seven tensors per attention; key has a weight but no bias.
        const auto attention = [&](const std::string &a) {
            specs.push_back({a + ".query.weight", {n, n}, 1});
            specs.push_back({a + ".query.bias", {n}, 0});
            specs.push_back({a + ".key.weight", {n, n}, 1});
            specs.push_back({a + ".value.weight", {n, n}, 1});
            specs.push_back({a + ".value.bias", {n}, 0});
            specs.push_back({a + ".out.weight", {n, n}, 1});
            specs.push_back({a + ".out.bias", {n}, 0});
        };
        for (const char *norm : {".attn_ln", ".mlp_ln"}) {
            specs.push_back({prefix + norm + ".weight", {n}, 0});
            specs.push_back({prefix + norm + ".bias", {n}, 0});
        }
        attention(prefix + ".attn");
        if (cross) {
            specs.push_back({prefix + ".cross_attn_ln.weight", {n}, 0});
            specs.push_back({prefix + ".cross_attn_ln.bias", {n}, 0});
            attention(prefix + ".cross_attn");
        }
        // The MLP widens from n to 4 * n and back.
        specs.push_back({prefix + ".mlp.0.weight", {n, 4 * n}, 1});
        specs.push_back({prefix + ".mlp.0.bias", {4 * n}, 0});
        specs.push_back({prefix + ".mlp.2.weight", {4 * n, n}, 1});
        specs.push_back({prefix + ".mlp.2.bias", {n}, 0});
    };
    for (int32_t i = 0; i < shape.audioLayers; ++i) {
        block("encoder.blocks." + std::to_string(i), false);
    }
    for (int32_t i = 0; i < shape.textLayers; ++i) {
        block("decoder.blocks." + std::to_string(i), true);
    }

    model.tensorsAt = out.size();
    for (const detail::TensorSpec &tensor : specs) {
        // Header layout: dimension count, name length, type, each dimension, then the name bytes,
        // then the data.
        putInt(out, static_cast<int32_t>(tensor.dims.size()));
        putInt(out, static_cast<int32_t>(tensor.name.size()));
        putInt(out, tensor.type);
        if (tensor.name == "encoder.conv1.weight") {
            // Taken after the three header ints, so it points at the first dimension, 3.
            model.conv1DimsAt = out.size();
        }
        std::size_t elements = 1;
        for (int32_t d : tensor.dims) {
            putInt(out, d);
            elements *= static_cast<std::size_t>(d);
        }
        out += tensor.name;
        // Overwritten on every pass, so only the last tensor's position remains.
        model.lastTensorDataAt = out.size();
        // Four bytes per f32 element, two otherwise. For example, encoder.conv1.weight with n = 4
        // has 3 * 80 * 4 = 960 elements, so 1920 bytes.
        out.append(elements * (tensor.type == 0 ? 4 : 2), '\0');
    }
    return model;
}

} // namespace ondine::test
