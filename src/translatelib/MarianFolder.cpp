/*
 * Reads a Marian translation model folder and checks all of it before returning. `read` finds the
 * encoder and merged decoder networks and both SentencePiece tokenisers, then reads config.json,
 * generation_config.json and vocab.json into a Configuration and the two token/piece maps. After
 * that it resolves an optional target-language prefix token, loads both tokenisers, and inspects
 * the two ONNX signatures against the configuration. Each problem becomes a TranslateFailure with
 * one sentence for the user, and the checks run in a fixed order, so the first problem met is the
 * one reported.
 */
#include "translatelib/MarianFolder.h"

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "translatelib/OnnxModelFile.h"
#include "translatelib/TranslateFailure.h"

namespace ondine::translatelib {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The error_code overload makes a missing or inaccessible path count as no file instead of
// throwing.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The first of `names` found under onnx/ or at the root.
std::optional<fs::path> network(const fs::path& folder, std::initializer_list<const char*> names) {
    // onnx/ is searched before the root, and within each place the names are tried in the order
    // given. So onnx/encoder_model.onnx wins over encoder_model_quantized.onnx at the root.
    for (const fs::path& place : {folder / "onnx", folder})
        for (const char* name : names)
            if (isFile(place / name)) return place / name;
    return std::nullopt;
}

// Throws when the file is missing, unreadable or not a JSON object at the top. Parsing with
// exceptions off yields a discarded value for malformed text, which is then turned into a
// TranslateFailure.
json readJson(const fs::path& folder, const char* name) {
    const fs::path path = folder / name;
    if (!isFile(path))
        throw TranslateFailure("The translation model is incomplete: " + std::string(name) + " is missing.");
    std::ifstream stream(path, std::ios::binary);
    std::stringstream contents;
    contents << stream.rdbuf();
    if (!stream) throw TranslateFailure("The translation model's " + std::string(name) + " cannot be read.");
    json value = json::parse(contents.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw TranslateFailure("The translation model's " + std::string(name) + " is not valid JSON.");
    return value;
}

// A missing or null key takes `fallback` when one is given and otherwise throws. Only whole
// numbers from 0 to 1,000,000,000 pass, so get<int> cannot overflow; 512.0 or -1 is rejected as
// invalid.
int integer(const json& object, const char* key, const char* file, std::optional<int> fallback = std::nullopt) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (fallback) return *fallback;
        throw TranslateFailure("The translation model's " + std::string(file) + " does not say its " + key + ".");
    }
    if (!found->is_number_integer() || found->get<long long>() < 0 || found->get<long long>() > 1'000'000'000)
        throw TranslateFailure("The translation model's " + std::string(file) + " has an invalid " + key + ".");
    return found->get<int>();
}

std::string describe(const fs::path& network) { return network.filename().string(); }

void checkReadable(const fs::path& path, const OnnxFileReading& reading) {
    if (reading.problem == OnnxFileProblem::unreadable)
        throw TranslateFailure("The translation model's " + describe(path) + " cannot be read.");
    if (reading.problem == OnnxFileProblem::notOnnx)
        throw TranslateFailure("The translation model's " + describe(path) +
                               " is damaged or incomplete (it is not a whole ONNX network).");
}

// For example, pastName(2, "encoder", "value") gives "past_key_values.2.encoder.value";
// presentName builds the matching "present." output name.
std::string pastName(int layer, const char* half, const char* part) {
    return "past_key_values." + std::to_string(layer) + "." + half + "." + part;
}

std::string presentName(int layer, const char* half, const char* part) {
    return "present." + std::to_string(layer) + "." + half + "." + part;
}

// The inputs must be exactly these two, with no extras, while last_hidden_state only has to be
// among the outputs.
void checkEncoder(const fs::path& path) {
    const OnnxFileReading reading = readOnnxFile(path);
    checkReadable(path, reading);
    const OnnxSignature& signature = reading.signature;
    std::set<std::string> inputs;
    for (const auto& input : signature.inputs) inputs.insert(input.name);
    if (inputs != std::set<std::string>{"input_ids", "attention_mask"} || !signature.output("last_hidden_state"))
        throw TranslateFailure("The translation model's " + describe(path) +
                               " is not a Marian encoder (it must take input_ids and attention_mask and give "
                               "last_hidden_state).");
}

// Checks the merged decoder's inputs and outputs against `layers` decoder
// layers and a vocabulary of `vocabularySize` tokens.
void checkDecoder(const fs::path& path, int layers, int vocabularySize) {
    const OnnxFileReading reading = readOnnxFile(path);
    checkReadable(path, reading);
    const OnnxSignature& signature = reading.signature;
    const std::string name = describe(path);
    // Tested first, so an unmerged decoder gets this sentence rather than a list of unexpected or
    // missing inputs.
    if (!signature.input("use_cache_branch"))
        throw TranslateFailure("The translation model's " + name +
                               " is not a merged decoder with a key/value cache (it has no use_cache_branch input).");
    // Four fixed inputs plus four per layer; with 6 layers the decoder must take exactly 28
    // inputs.
    std::set<std::string> expected{"encoder_attention_mask", "input_ids", "encoder_hidden_states", "use_cache_branch"};
    for (int layer = 0; layer < layers; ++layer)
        for (const char* half : {"decoder", "encoder"})
            for (const char* part : {"key", "value"}) expected.insert(pastName(layer, half, part));
    // Tested before the input loops so a decoder that caches only its own keys gets this sentence
    // instead of "lacks the input past_key_values.0.encoder.key".
    if (signature.input(pastName(0, "decoder", "key")) && !signature.input(pastName(0, "encoder", "key")))
        throw TranslateFailure("The translation model's " + name +
                               " caches only the decoder's keys and values, and this runtime needs a decoder that "
                               "caches the encoder's too.");
    for (const auto& input : signature.inputs)
        if (!expected.contains(input.name))
            throw TranslateFailure("The translation model's " + name + " has an input " + input.name +
                                   " that a Marian decoder with " + std::to_string(layers) + " layers does not have.");
    for (const auto& input : expected)
        if (!signature.input(input))
            throw TranslateFailure("The translation model's " + name + " lacks the input " + input + ".");
    const OnnxPort* logits = signature.output("logits");
    if (!logits) throw TranslateFailure("The translation model's " + name + " has no logits output.");
    for (int layer = 0; layer < layers; ++layer)
        for (const char* half : {"decoder", "encoder"})
            for (const char* part : {"key", "value"})
                if (!signature.output(presentName(layer, half, part)))
                    throw TranslateFailure("The translation model's " + name + " lacks the output " +
                                           presentName(layer, half, part) + ".");
    // The vocabulary width is compared only when logits has three dimensions and the third is
    // fixed; a symbolic width passes. A vocabulary of 58101 against logits [batch, length, 58100]
    // throws.
    if (logits->dimensions.size() == 3 && logits->dimensions[2] && *logits->dimensions[2] != vocabularySize)
        throw TranslateFailure("The translation model's vocabulary has " + std::to_string(vocabularySize) +
                               " tokens, but its decoder scores " + std::to_string(*logits->dimensions[2]) + ".");
}

}  // namespace

// A failed Load status and any exception from Load are both reported as "not a SentencePiece
// tokeniser".
void loadTokeniser(sentencepiece::SentencePieceProcessor& tokeniser, const std::filesystem::path& path) {
    bool loaded = false;
    try {
        loaded = tokeniser.Load(path.string()).ok();
    } catch (...) {
        loaded = false;
    }
    if (!loaded)
        throw TranslateFailure("The translation model's " + path.filename().string() +
                               " is not a SentencePiece tokeniser.");
}

bool isLanguageToken(std::string_view piece) {
    // ">>fr<<" passes, while ">><<" (size 4) fails: at least one character must sit between the
    // markers.
    return piece.size() > 4 && piece.starts_with(">>") && piece.ends_with("<<");
}

MarianFolder MarianFolder::read(const fs::path& folder, std::string_view targetPrefix) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw TranslateFailure("The translation model folder " + folder.string() + " does not exist.");

    MarianFolder model;
    const auto encoder = network(folder, {"encoder_model_quantized.onnx", "encoder_model.onnx"});
    if (!encoder)
        throw TranslateFailure(
            "The translation model is incomplete: its encoder (onnx/encoder_model.onnx) is missing.");
    const auto decoder = network(folder, {"decoder_model_merged_quantized.onnx", "decoder_model_merged.onnx"});
    if (!decoder) {
        // The separate decoders are looked for only to choose the more helpful sentence; either
        // way the read fails.
        if (network(folder, {"decoder_model_quantized.onnx", "decoder_model.onnx"}))
            throw TranslateFailure(
                "The translation model has separate decoders with and without a cache, and "
                "this runtime needs one merged decoder (decoder_model_merged.onnx).");
        throw TranslateFailure(
            "The translation model is incomplete: its decoder (onnx/decoder_model_merged.onnx) is missing.");
    }
    model.files.encoder = *encoder;
    model.files.decoder = *decoder;
    for (const char* name : {"source.spm", "target.spm"})
        if (!isFile(folder / name))
            throw TranslateFailure("The translation model is incomplete: " + std::string(name) + " is missing.");
    model.files.sourceTokeniser = folder / "source.spm";
    model.files.targetTokeniser = folder / "target.spm";

    const json config = readJson(folder, "config.json");
    const json generation = readJson(folder, "generation_config.json");
    const json vocabulary = readJson(folder, "vocab.json");

    Configuration& c = model.configuration;
    c.vocabularySize = integer(config, "vocab_size", "config.json");
    c.padToken = integer(config, "pad_token_id", "config.json");
    c.endToken = integer(config, "eos_token_id", "config.json");
    // The start token falls back to the pad token, and the position limit falls back to 512.
    c.startToken = integer(config, "decoder_start_token_id", "config.json", c.padToken);
    c.decoderLayers = integer(config, "decoder_layers", "config.json");
    c.heads = integer(config, "decoder_attention_heads", "config.json");
    const int width = integer(config, "d_model", "config.json");
    c.maxPositions = integer(config, "max_position_embeddings", "config.json", 512);
    // The config.json fallback is evaluated before generation_config.json is consulted, so an
    // invalid max_length in config.json throws even when generation_config.json gives one.
    c.maxLength = integer(generation, "max_length", "generation_config.json",
                          integer(config, "max_length", "config.json", c.maxPositions));
    // heads is tested for zero before the modulo is taken. For example, d_model 512 with 8 heads
    // gives headSize 64, whereas 7 heads leaves a remainder and is rejected.
    if (c.heads == 0 || width % c.heads != 0 || c.decoderLayers == 0 || c.maxPositions < 4 || c.maxLength < 2)
        throw TranslateFailure("The translation model's config.json describes no usable Marian model.");
    c.headSize = width / c.heads;
    // `integer` already rules out negative tokens, so only the upper bound is left to check here.
    for (int token : {c.padToken, c.endToken, c.startToken})
        if (token >= c.vocabularySize)
            throw TranslateFailure("The translation model's config.json names a token outside its vocabulary.");
    // The pad token is always suppressed. A bad_words_ids entry adds a token only when it is a
    // one-token list inside the vocabulary; longer entries are skipped, and the end token is never
    // suppressed, so generation can still stop.
    c.suppressed.push_back(c.padToken);
    if (const auto banned = generation.find("bad_words_ids"); banned != generation.end() && banned->is_array())
        for (const auto& words : *banned)
            if (words.is_array() && words.size() == 1 && words[0].is_number_integer()) {
                const long long token = words[0].get<long long>();
                if (token >= 0 && token < c.vocabularySize && token != c.endToken)
                    c.suppressed.push_back(static_cast<int>(token));
            }

    model.pieceOfToken.assign(static_cast<std::size_t>(c.vocabularySize), std::string());
    std::vector<bool> seen(static_cast<std::size_t>(c.vocabularySize), false);
    // With this size check and the `seen` check below, the n entries must use each token from 0 to
    // n-1 exactly once, so no slot of pieceOfToken stays empty.
    if (vocabulary.size() != static_cast<std::size_t>(c.vocabularySize))
        throw TranslateFailure("The translation model's vocabulary has " + std::to_string(vocabulary.size()) +
                               " entries, but its configuration says " + std::to_string(c.vocabularySize) + ".");
    for (const auto& [piece, value] : vocabulary.items()) {
        // Short-circuiting keeps the range checks ahead of the `seen` lookup, so `seen` is never
        // indexed out of range.
        if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() >= c.vocabularySize ||
            seen[value.get<std::size_t>()])
            throw TranslateFailure("The translation model's vocab.json is damaged (the entry " + piece +
                                   " has no token of its own).");
        const int token = value.get<int>();
        seen[static_cast<std::size_t>(token)] = true;
        model.pieceOfToken[static_cast<std::size_t>(token)] = piece;
        model.tokenOfPiece.emplace(piece, token);
    }

    // An empty prefix means the model has no target-language token, and prefixToken is left as it
    // is.
    if (!targetPrefix.empty()) {
        const auto found = model.tokenOfPiece.find(std::string(targetPrefix));
        if (!isLanguageToken(targetPrefix) || found == model.tokenOfPiece.end())
            throw TranslateFailure("The translation model has no target language " + std::string(targetPrefix) + ".");
        model.prefixToken = found->second;
    }

    // The processors are loaded only to prove both files are tokenisers, and each is discarded
    // after its check.
    for (const auto& tokeniser : {model.files.sourceTokeniser, model.files.targetTokeniser}) {
        sentencepiece::SentencePieceProcessor processor;
        loadTokeniser(processor, tokeniser);
    }
    // The decoder check needs decoderLayers and vocabularySize, so it has to come after
    // config.json has been read.
    checkEncoder(model.files.encoder);
    checkDecoder(model.files.decoder, c.decoderLayers, c.vocabularySize);
    return model;
}

}  // namespace ondine::translatelib
