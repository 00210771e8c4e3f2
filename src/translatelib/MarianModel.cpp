/*
 * Loads a checked Marian folder into two ONNX sessions and turns source ids into target ids by
 * greedy decoding. The constructor loads both tokenisers, builds the tables of suppressed and
 * silent tokens, opens the encoder and decoder, and then bindNames maps each session name to a
 * role or a cache slot, so decode can pass inputs in the sessions' own order. decode runs the
 * encoder once, then runs the decoder step by step on the last chosen token, feeding each step's
 * present.* outputs back as the next step's past_key_values.* inputs. pieces cuts a long source to
 * longestSource so each piece fits decode; tokenize and detokenize map SentencePiece pieces
 * through the folder's own vocabulary rather than the tokenisers' ids.
 */
#include "translatelib/MarianModel.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "translatelib/TranslateFailure.h"
#include "whisper/bridge/DecodeGuard.h"

namespace ondine::translatelib {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time as fractional milliseconds, used for the encoder and decoder timings.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// SentencePiece marks a piece that starts a word with U+2581.
constexpr std::string_view kWordStart = "\xe2\x96\x81";
// How far back from a piece's end a cut looks for a word start.
constexpr std::size_t kWordSearch = 32;

}  // namespace

// The tokenisers load before the sessions, so a bad tokeniser file is refused before either
// network is opened.
MarianModel::MarianModel(const OnnxRuntime& runtime, MarianFolder folder, Budget budget)
    : runtime_(runtime), folder_(std::move(folder)), budget_(budget) {
    loadTokeniser(sourceTokeniser_, folder_.files.sourceTokeniser);
    loadTokeniser(targetTokeniser_, folder_.files.targetTokeniser);
    const auto& c = folder_.configuration;
    // Indexed by token id; every id in c.suppressed must be below vocabularySize, or this write
    // runs past the table.
    suppressed_.assign(static_cast<std::size_t>(c.vocabularySize), false);
    for (int token : c.suppressed) suppressed_[static_cast<std::size_t>(token)] = true;
    silent_.assign(static_cast<std::size_t>(c.vocabularySize), false);
    // Tokens detokenize drops: language tokens, <unk>, and (below) padding, end and start. This
    // reads pieceOfToken for every id below vocabularySize.
    for (std::size_t token = 0; token < silent_.size(); ++token)
        silent_[token] = isLanguageToken(folder_.pieceOfToken[token]) || folder_.pieceOfToken[token] == "<unk>";
    for (int token : {c.padToken, c.endToken, c.startToken}) silent_[static_cast<std::size_t>(token)] = true;

    // bindNames needs both sessions open, because it checks the names the sessions themselves
    // report.
    encoder_ = std::make_unique<OnnxSession>(runtime_, folder_.files.encoder);
    decoder_ = std::make_unique<OnnxSession>(runtime_, folder_.files.decoder);
    bindNames();
}

// Maps a cache name to its slot as layer * 4 + kind. For example "past_key_values.3.encoder.value"
// gives layer 3 and kind 3, so slot 15. Callers have already checked that name starts with prefix.
std::size_t MarianModel::cacheIndex(const std::string& name, const char* prefix) const {
    // prefix + "<layer>.<decoder|encoder>.<key|value>"
    const std::string_view rest = std::string_view(name).substr(std::string_view(prefix).size());
    int layer = -1;
    // A failed parse leaves end at the start of rest, so kind is then the whole rest and matches
    // none of the four kinds.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), layer);
    const std::string_view kind(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    static constexpr std::array<std::string_view, 4> kinds{".decoder.key", ".decoder.value", ".encoder.key",
                                                           ".encoder.value"};
    const auto found = std::find(kinds.begin(), kinds.end(), kind);
    // Layers at or past decoderLayers are refused, so every slot lies below decoderLayers * 4, the
    // size of the cache vectors.
    if (error != std::errc() || layer < 0 || layer >= folder_.configuration.decoderLayers || found == kinds.end())
        throw TranslateFailure("The translation model's decoder has an unexpected input or output " + name + ".");
    return static_cast<std::size_t>(layer) * kinds.size() + static_cast<std::size_t>(found - kinds.begin());
}

void MarianModel::bindNames() {
    // The file check read the names from the files; the sessions' own names
    // are what a run must use, so they are checked again here.
    const auto& encoderInputs = encoder_->inputNames();
    // Only these two names are accepted, in either order; encoderTokensFirst_ tells decode whether
    // to swap its two inputs.
    const bool tokensFirst = encoderInputs == std::vector<std::string>{"input_ids", "attention_mask"};
    if (!tokensFirst && encoderInputs != std::vector<std::string>{"attention_mask", "input_ids"})
        throw TranslateFailure("The translation model's encoder does not take input_ids and attention_mask.");
    encoderTokensFirst_ = tokensFirst;
    const auto& encoderOutputs = encoder_->outputNames();
    const auto hidden = std::find(encoderOutputs.begin(), encoderOutputs.end(), "last_hidden_state");
    if (hidden == encoderOutputs.end())
        throw TranslateFailure("The translation model's encoder does not give last_hidden_state.");
    hiddenStatesOutput_ = static_cast<std::size_t>(hidden - encoderOutputs.begin());

    // Four slots per layer: decoder key, decoder value, encoder key, encoder value. Six layers
    // give 24 slots.
    const std::size_t cacheSize = static_cast<std::size_t>(folder_.configuration.decoderLayers) * 4;
    std::vector<bool> fed(cacheSize, false);
    for (const auto& name : decoder_->inputNames()) {
        // Cache is the default role; it stays cache only for past_key_values.* names, and every
        // other known name overwrites it.
        Input input{Role::cache};
        if (name == "encoder_attention_mask") {
            input.role = Role::attentionMask;
        } else if (name == "input_ids") {
            input.role = Role::tokens;
        } else if (name == "encoder_hidden_states") {
            input.role = Role::hiddenStates;
        } else if (name == "use_cache_branch") {
            input.role = Role::useCache;
        } else if (name.starts_with("past_key_values.")) {
            input.cacheIndex = cacheIndex(name, "past_key_values.");
            fed[input.cacheIndex] = true;
        } else {
            throw TranslateFailure("The translation model's decoder has an unexpected input " + name + ".");
        }
        decoderInputs_.push_back(input);
    }
    std::vector<bool> updated(cacheSize, false);
    bool logits = false;
    // Outputs other than logits and present.* are accepted but marked with no cache slot, so
    // decode discards them.
    for (std::size_t i = 0; i < decoder_->outputNames().size(); ++i) {
        const std::string& name = decoder_->outputNames()[i];
        if (name == "logits") {
            logits = true;
            logitsOutput_ = i;
            presentOfOutput_.push_back(std::nullopt);
        } else if (name.starts_with("present.")) {
            const std::size_t index = cacheIndex(name, "present.");
            updated[index] = true;
            presentOfOutput_.push_back(index);
        } else {
            presentOfOutput_.push_back(std::nullopt);
        }
    }
    // Every slot must be fed as an input, and the set of slots updated by present.* outputs must
    // equal the fed set, so each step returns a full cache for the next one.
    if (!logits || std::count(fed.begin(), fed.end(), true) != static_cast<long>(cacheSize) || fed != updated)
        throw TranslateFailure("The translation model's decoder does not carry its whole key/value cache.");
}

// Pieces are looked up in the folder's vocabulary, not taken as the tokeniser's own ids. A piece
// missing from it, or a language token, becomes <unk>, or is dropped when the vocabulary has no
// <unk>.
std::vector<int> MarianModel::tokenize(std::string_view text) const {
    std::vector<std::string> pieces;
    if (!sourceTokeniser_.Encode(text, &pieces).ok())
        throw TranslateFailure("The source tokeniser could not split the text.");
    std::vector<int> tokens;
    tokens.reserve(pieces.size());
    const auto unknown = folder_.tokenOfPiece.find("<unk>");
    for (const auto& piece : pieces) {
        // A language token written in the text is text, not a token.
        const auto found = folder_.tokenOfPiece.find(piece);
        if (found != folder_.tokenOfPiece.end() && !isLanguageToken(piece)) {
            tokens.push_back(found->second);
        } else if (unknown != folder_.tokenOfPiece.end()) {
            tokens.push_back(unknown->second);
        }
    }
    return tokens;
}

std::string MarianModel::detokenize(std::span<const int> tokens) const {
    std::vector<std::string> pieces;
    for (int token : tokens) {
        // The range is checked before silent_ and pieceOfToken are indexed.
        if (token < 0 || token >= folder_.configuration.vocabularySize)
            throw TranslateFailure("A target token lies outside the translation model's vocabulary.");
        if (!silent_[static_cast<std::size_t>(token)])
            pieces.push_back(folder_.pieceOfToken[static_cast<std::size_t>(token)]);
    }
    std::string text;
    if (!targetTokeniser_.Decode(pieces, &text).ok())
        throw TranslateFailure("The target tokeniser could not join the translation.");
    return text;
}

// For example, maxPositions 512 leaves 510 source tokens with a target-language token and 511
// without. The floor of 1 keeps pieces() making progress when maxPositions is tiny.
std::size_t MarianModel::longestSource() const {
    // Room for the target-language token and the end-of-sentence token.
    const int room = folder_.configuration.maxPositions - 1 - (folder_.prefixToken >= 0 ? 1 : 0);
    return static_cast<std::size_t>(std::max(1, room));
}

// The returned spans view `source`, so its ids must outlive them.
std::vector<std::span<const int>> MarianModel::pieces(std::span<const int> source) const {
    const std::size_t longest = longestSource();
    std::vector<std::span<const int>> result;
    // Each loop cuts before a piece that starts a word, looking back from index longest over at
    // most 32 positions. With longest 510 it checks 510 down to 479; a word start at 500 gives a
    // first piece of 500 ids. If none is found, the cut is at longest, inside a word.
    while (source.size() > longest) {
        std::size_t cut = longest;
        // source[longest] exists because source is longer than longest, and at stays above 0, so a
        // cut is never empty.
        for (std::size_t at = longest; at > 0 && longest - at < kWordSearch; --at)
            if (folder_.pieceOfToken[static_cast<std::size_t>(source[at])].starts_with(kWordStart)) {
                cut = at;
                break;
            }
        result.push_back(source.first(cut));
        source = source.subspan(cut);
    }
    if (!source.empty()) result.push_back(source);
    return result;
}

// Logits are [1, positions, vocabulary]; only the last position's row is scored. Ties keep the
// lower id, because the comparison is strict. A NaN score never wins, and if every token is
// suppressed or scores no higher than minus infinity, best stays -1 and the step fails.
int MarianModel::choose(const OnnxValue& logits) const {
    const auto shape = logits.shape();
    const auto vocabulary = static_cast<std::int64_t>(folder_.configuration.vocabularySize);
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] != vocabulary)
        throw TranslateFailure("The translation model's decoder gave scores of an unexpected shape.");
    const float* row = logits.data<float>() + (shape[1] - 1) * vocabulary;
    int best = -1;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::int64_t token = 0; token < vocabulary; ++token)
        if (!suppressed_[static_cast<std::size_t>(token)] && row[token] > bestScore) {
            bestScore = row[token];
            best = static_cast<int>(token);
        }
    if (best < 0) throw TranslateFailure("The translation model's decoder gave no usable scores.");
    return best;
}

// An empty source returns no tokens with the endOfSentence stop, without running either network.
MarianModel::Decode MarianModel::decode(std::span<const int> source, const Abort& abort) {
    Decode result;
    if (source.empty()) return result;
    const auto& c = folder_.configuration;
    if (source.size() > longestSource())
        throw TranslateFailure("The source is longer than the translation model takes.");

    // The encoder input is [prefix] + source + [end]. With prefix 7, source [5, 9] and end 0 it is
    // [7, 5, 9, 0], all with mask 1.
    std::vector<std::int64_t> ids;
    if (folder_.prefixToken >= 0) ids.push_back(folder_.prefixToken);
    for (int token : source) {
        if (token < 0 || token >= c.vocabularySize)
            throw TranslateFailure("A source token lies outside the translation model's vocabulary.");
        ids.push_back(token);
    }
    ids.push_back(c.endToken);
    std::vector<std::int64_t> mask(ids.size(), 1);
    const std::array<std::int64_t, 2> sourceShape{1, static_cast<std::int64_t>(ids.size())};
    // The values wrap ids and mask without copying, so both vectors must stay alive and unchanged
    // until decode returns. The mask is fed to the decoder too.
    OnnxValue idsValue =
        OnnxValue::wrapping(runtime_, ids.data(), ids.size() * sizeof(std::int64_t), sourceShape, ort::elementInt64);
    OnnxValue maskValue =
        OnnxValue::wrapping(runtime_, mask.data(), mask.size() * sizeof(std::int64_t), sourceShape, ort::elementInt64);
    if (abort && abort()) throw TranslateCancelled{};
    std::array<ort::OrtValue*, 2> encoderInputs{idsValue.get(), maskValue.get()};
    if (!encoderTokensFirst_) std::swap(encoderInputs[0], encoderInputs[1]);
    const auto encodeStart = Clock::now();
    std::vector<OnnxValue> encoded = encoder_->run(encoderInputs, "run the encoder");
    result.encodeMilliseconds = millisecondsSince(encodeStart);
    OnnxValue hidden = std::move(encoded[hiddenStatesOutput_]);

    // The first step sees empty caches and computes the encoder's keys and
    // values; later steps feed back what the previous one returned.
    const std::array<std::int64_t, 4> emptyShape{1, c.heads, 0, c.headSize};
    std::vector<OnnxValue> cache;
    for (int i = 0; i < c.decoderLayers * 4; ++i)
        cache.push_back(OnnxValue::wrapping(runtime_, nothing_.data(), 0, emptyShape, ort::elementFloat));
    std::int64_t token = c.startToken;
    const std::array<std::int64_t, 2> tokenShape{1, 1};
    // tokenValue wraps the local `token`, so assigning `token` at the end of a step changes the
    // next step's input; useCacheValue likewise wraps useCache_[0].
    OnnxValue tokenValue = OnnxValue::wrapping(runtime_, &token, sizeof token, tokenShape, ort::elementInt64);
    useCache_[0] = false;
    const std::array<std::int64_t, 1> switchShape{1};
    OnnxValue useCacheValue =
        OnnxValue::wrapping(runtime_, useCache_.data(), sizeof(bool), switchShape, ort::elementBool);

    // The plan is computed in long long so a large source or budget cannot overflow int. With the
    // defaults 2 and 10 and 20 source ids it is 50, then capped at maxLength - 1 and maxPositions
    // - 1, and floored at 1.
    const long long planned =
        static_cast<long long>(budget_.tokensPerSourceToken) * static_cast<long long>(source.size()) +
        budget_.extraTokens;
    const int budget = static_cast<int>(std::max(
        1LL, std::min({planned, static_cast<long long>(c.maxLength) - 1, static_cast<long long>(c.maxPositions) - 1})));
    ondine::DecodeGuard guard(budget);
    std::vector<ort::OrtValue*> inputs(decoderInputs_.size());
    while (true) {
        // The guard is asked before every step with the tokens so far; when it ends the decode,
        // the tokens are cut to what it keeps, and a stop that is not repetition is reported as
        // budget.
        if (guard.mustEnd(result.tokens)) {
            result.tokens.resize(guard.keptTokens(result.tokens.size()));
            result.stop = guard.stop() == ondine::DecodeStop::repetition ? Stop::repetition : Stop::budget;
            return result;
        }
        if (abort && abort()) throw TranslateCancelled{};
        // The pointers are gathered again on every step, because the cache slots hold new values
        // after each run.
        for (std::size_t i = 0; i < decoderInputs_.size(); ++i) {
            switch (decoderInputs_[i].role) {
            case Role::attentionMask: inputs[i] = maskValue.get(); break;
            case Role::tokens: inputs[i] = tokenValue.get(); break;
            case Role::hiddenStates: inputs[i] = hidden.get(); break;
            case Role::useCache: inputs[i] = useCacheValue.get(); break;
            case Role::cache: inputs[i] = cache[decoderInputs_[i].cacheIndex].get(); break;
            }
        }
        const auto stepStart = Clock::now();
        std::vector<OnnxValue> outputs = decoder_->run(inputs, "run the decoder");
        // The token is chosen before the outputs are moved, while the logits output is still in
        // place; it has no cache slot, so it is discarded at the end of the step.
        const int next = choose(outputs[logitsOutput_]);
        result.decodeMilliseconds += millisecondsSince(stepStart);
        ++result.steps;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (presentOfOutput_[i]) cache[*presentOfOutput_[i]] = std::move(outputs[i]);
        // The end token is not added to the result.
        if (next == c.endToken) {
            result.stop = Stop::endOfSentence;
            return result;
        }
        result.tokens.push_back(next);
        token = next;
        // From the second step on, the decoder takes its cached branch with the fed-back keys and
        // values.
        useCache_[0] = true;
    }
}

}  // namespace ondine::translatelib
