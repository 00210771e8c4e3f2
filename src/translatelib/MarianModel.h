#pragma once

#include <sentencepiece_processor.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translatelib/MarianFolder.h"
#include "translatelib/OnnxRuntime.h"

namespace ondine::translatelib {

// One Marian model loaded into ONNX Runtime: the source and target
// tokenisers, the encoder and the merged decoder, and greedy decoding with
// the decoder's key/value cache. Used by one thread at a time.
//
// A decode never chooses padding (or another token the generation settings
// ban), and ends at the end-of-sentence token, at a token budget relative to
// the source's length (within the model's own limits), or when its newest
// tokens repeat a run (the rule of the whisper finals' DecodeGuard; the
// repeats are dropped).
class MarianModel {
public:
    enum class Stop { endOfSentence, budget, repetition };

    struct Decode {
        std::vector<int> tokens;
        Stop stop = Stop::endOfSentence;
        // Time in the encoder and in the decoder's steps.
        double encodeMilliseconds = 0;
        double decodeMilliseconds = 0;
        int steps = 0;
    };

    struct Budget {
        int tokensPerSourceToken = 2;
        int extraTokens = 10;
    };

    // Asked before every decoding step; true stops the decode with
    // TranslateCancelled.
    using Abort = std::function<bool()>;

    // Loads a checked folder; throws TranslateFailure.
    MarianModel(const OnnxRuntime& runtime, MarianFolder folder, Budget budget);

    // Source ids of `text`, without the end-of-sentence token.
    std::vector<int> tokenize(std::string_view text) const;
    // Text of target ids; special and language tokens are left out. Throws
    // TranslateFailure for an id outside the vocabulary.
    std::string detokenize(std::span<const int> tokens) const;

    // Decodes source ids that fit the model (see pieces()).
    Decode decode(std::span<const int> source, const Abort& abort);
    // Cuts source ids into pieces the model can take whole, at word starts
    // where one is near.
    std::vector<std::span<const int>> pieces(std::span<const int> source) const;

private:
    // What a decoder input carries.
    enum class Role { attentionMask, tokens, hiddenStates, useCache, cache };
    struct Input {
        Role role;
        std::size_t cacheIndex = 0;
    };

    void bindNames();
    std::size_t longestSource() const;
    std::size_t cacheIndex(const std::string& name, const char* prefix) const;
    int choose(const OnnxValue& logits) const;

    const OnnxRuntime& runtime_;
    MarianFolder folder_;
    Budget budget_;
    sentencepiece::SentencePieceProcessor sourceTokeniser_;
    sentencepiece::SentencePieceProcessor targetTokeniser_;
    std::unique_ptr<OnnxSession> encoder_;
    std::unique_ptr<OnnxSession> decoder_;
    std::vector<bool> suppressed_;
    std::vector<bool> silent_;  // tokens detokenize leaves out

    bool encoderTokensFirst_ = true;
    std::size_t hiddenStatesOutput_ = 0;
    std::vector<Input> decoderInputs_;
    std::size_t logitsOutput_ = 0;
    // For each decoder output, the cache entry it updates (or none).
    std::vector<std::optional<std::size_t>> presentOfOutput_;
    // Storage that empty cache tensors and the cache switch point at.
    std::array<float, 1> nothing_{};
    std::array<bool, 1> useCache_{};
};

}  // namespace ondine::translatelib
