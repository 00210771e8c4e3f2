#pragma once

#include <sentencepiece_processor.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ondine::translatelib {

// A Marian model folder as the OPUS-MT ONNX exports publish it, checked
// without loading the networks: which files it uses, what its configuration
// says, its vocabulary and the names of its decoder's cache. Every problem is
// refused with one sentence (TranslateFailure).
//
// The networks are looked for under onnx/ and then at the folder's root,
// the int8 files (…_quantized.onnx) before the fp32 ones. Only a merged
// decoder (decoder_model_merged.onnx: one network with and without the
// key/value cache, chosen by use_cache_branch) that caches both the
// decoder's and the encoder's keys and values is driven here.
struct MarianFolder {
    struct Files {
        std::filesystem::path encoder;
        std::filesystem::path decoder;
        std::filesystem::path sourceTokeniser;
        std::filesystem::path targetTokeniser;
    };

    struct Configuration {
        int vocabularySize = 0;
        int padToken = 0;
        int endToken = 0;
        int startToken = 0;
        int decoderLayers = 0;
        int heads = 0;
        int headSize = 0;
        // The most positions either network takes, and the longest decode
        // the model's generation settings allow (both in tokens).
        int maxPositions = 0;
        int maxLength = 0;
        // Tokens never chosen: padding and the generation settings' banned words.
        std::vector<int> suppressed;
    };

    Files files;
    Configuration configuration;
    std::unordered_map<std::string, int> tokenOfPiece;
    std::vector<std::string> pieceOfToken;
    int prefixToken = -1;  // the target-language token, -1 for none

    // Reads and checks `folder` (the tokenisers load); `targetPrefix` (">>deu<<", or empty) must be
    // in the vocabulary.
    static MarianFolder read(const std::filesystem::path& folder, std::string_view targetPrefix);
};

// Loads a SentencePiece model; throws TranslateFailure when the file is not one.
void loadTokeniser(sentencepiece::SentencePieceProcessor& tokeniser, const std::filesystem::path& path);

// Whether `piece` is a target-language token such as ">>deu<<".
bool isLanguageToken(std::string_view piece);

}  // namespace ondine::translatelib
