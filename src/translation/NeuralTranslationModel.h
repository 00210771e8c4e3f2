#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translation/NeuralTranslationLibrary.h"

namespace ondine {

// One opened translation direction: a Marian model as the OPUS-MT ONNX
// exports publish it (encoder, merged decoder with its key/value cache,
// SentencePiece tokenisers and the JSON files beside them), loaded into
// ONNX Runtime through libOndineTranslate.so.
//
// One caller at a time: a model is used by one thread (the store's worker),
// never concurrently. Opening takes about a second for a real model, so it
// belongs on a worker thread too.
class NeuralTranslationModel {
public:
    // Why a decode ended.
    enum class Stop {
        endOfSentence,  // the model said so
        budget,         // the token budget for the source's length ran out
        repetition,     // the newest tokens repeated a run; the repeats were dropped
    };

    // The target tokens of one decode (without the start, padding and
    // end-of-sentence tokens) and why it ended.
    struct Decode {
        std::vector<int> tokens;
        Stop stop = Stop::endOfSentence;
    };

    // Where the last translate or decode spent its time.
    struct Timings {
        double encodeMilliseconds = 0;
        double decodeMilliseconds = 0;
        int decodeSteps = 0;
    };

    // Checks the folder without loading it: the files are there, the JSON
    // files parse, both networks are well-formed ONNX with the inputs this
    // runtime drives (a merged decoder with its cache), the vocabulary has the
    // model's size and holds `targetPrefix` (">>deu<<", or empty for a model
    // with one target language). Throws NeuralTranslationError with one
    // sentence otherwise.
    static void check(const NeuralTranslationLibrary& library, const std::filesystem::path& folder,
                      std::string_view targetPrefix = {});

    // How many target tokens a decode may produce: so many per source token,
    // and so many beyond that (within the model's own length limit).
    struct Budget {
        int tokensPerSourceToken = 0;
        int extraTokens = 0;
    };

    // Checks the folder as above, then loads it. Throws NeuralTranslationError.
    // Without a budget, the runtime's default (which suits every language
    // pair) applies.
    static std::unique_ptr<NeuralTranslationModel> open(std::shared_ptr<NeuralTranslationLibrary> library,
                                                        const std::filesystem::path& folder, std::string targetPrefix,
                                                        std::optional<Budget> budget = std::nullopt);

    ~NeuralTranslationModel();
    NeuralTranslationModel(const NeuralTranslationModel&) = delete;
    NeuralTranslationModel& operator=(const NeuralTranslationModel&) = delete;

    // The translation of one caption: split into sentences (ICU), each
    // translated on its own so that a long spoken run never exceeds the
    // model's length, and joined again. Blank text gives "". Throws
    // TaskCancelled when `cancelled` becomes true (checked between decoding
    // steps), NeuralTranslationError when a decode fails.
    std::string translate(std::string_view text, const std::atomic<bool>* cancelled = nullptr);

    // One decode of source token ids (the end-of-sentence token is appended
    // here), for tests and measurements.
    Decode decode(std::span<const int> sourceTokens, const std::atomic<bool>* cancelled = nullptr);

    // The source tokeniser's ids for `text` (without end-of-sentence), and the
    // target tokeniser's text for target ids.
    std::vector<int> tokenize(std::string_view text);
    std::string detokenize(std::span<const int> targetTokens);

    Timings lastTimings() const { return lastTimings_; }

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& targetPrefix() const { return targetPrefix_; }

private:
    NeuralTranslationModel(std::shared_ptr<NeuralTranslationLibrary> library, ond_translate_model* model,
                           std::filesystem::path folder, std::string targetPrefix);

    std::string translateSentence(std::string_view sentence, const std::atomic<bool>* cancelled);
    void addTimings();
    [[noreturn]] void throwFailure(int result);

    std::shared_ptr<NeuralTranslationLibrary> library_;
    ond_translate_model* model_;
    std::filesystem::path folder_;
    std::string targetPrefix_;
    Timings lastTimings_;
};

}  // namespace ondine
