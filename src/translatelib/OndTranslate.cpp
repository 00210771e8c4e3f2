/*
 * Exposes MarianFolder and MarianModel through a C interface with two opaque handles. A runtime
 * handle owns the ONNX Runtime; a model handle owns a MarianModel that keeps a reference to that
 * runtime, so a model must be closed before its runtime. A model handle also holds the text,
 * tokens, stop, timings and error of its last call, which the ond_translate_result_* and
 * ond_translate_last_error functions read until the next translating call. Opening and checking
 * report failures into a buffer the caller provides; calls on a model keep them in the model.
 */
#include "translatelib/OndTranslate.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "translatelib/MarianFolder.h"
#include "translatelib/MarianModel.h"
#include "translatelib/OnnxRuntime.h"
#include "translatelib/TranslateFailure.h"

// Only the functions of the interface leave this library (see exports.map);
// every failure inside, ONNX Runtime's and SentencePiece's included, becomes a
// return value here: no exception crosses the interface.

using ondine::translatelib::MarianFolder;
using ondine::translatelib::MarianModel;
using ondine::translatelib::OnnxRuntime;
using ondine::translatelib::TranslateCancelled;
using ondine::translatelib::TranslateFailure;

struct ond_translate_runtime {
    std::unique_ptr<OnnxRuntime> runtime;
};

// The results of the last translating call, reset at the start of each one.
struct ond_translate_model {
    std::unique_ptr<MarianModel> model;
    std::string resultText;
    std::vector<int32_t> resultTokens;
    int32_t resultStop = OND_TRANSLATE_STOP_END_OF_SENTENCE;
    ond_translate_timings timings{};
    // The last failure on this model; the tokenize and detokenize calls set it too but do not
    // clear it when they succeed.
    std::string error;
};

namespace {

// Any object of this library: dladdr on it names the library's own file.
const char kAnchor = 0;

// Writes at most size - 1 bytes and a terminator, stepping back over UTF-8 continuation bytes.
// With size 5 and "abcé…", where é takes bytes 3 and 4, the cut moves from 4 to 3 and writes
// "abc".
void writeError(const std::string& sentence, char* error, size_t size) {
    if (!error || size == 0) return;
    std::size_t length = std::min(sentence.size(), size - 1);
    // Never cut a UTF-8 character in two.
    while (length > 0 && length < sentence.size() && (static_cast<unsigned char>(sentence[length]) & 0xc0) == 0x80)
        --length;
    std::memcpy(error, sentence.data(), length);
    error[length] = '\0';
}

// dladdr on an object of this library gives the library's own file; without it, the bare file name
// is used.
std::filesystem::path runtimeBesideThisLibrary() {
    Dl_info info{};
    if (::dladdr(&kAnchor, &info) == 0 || !info.dli_fname) return "libonnxruntime.so";
    return std::filesystem::path(info.dli_fname).parent_path() / "libonnxruntime.so";
}

// Negative settings are clamped to 0; even with both at 0, decode still allows at least one token.
MarianModel::Budget budgetOf(const ond_translate_params& params) {
    return {std::max(0, params.tokens_per_source_token), std::max(0, params.extra_tokens)};
}

int32_t stopOf(MarianModel::Stop stop) {
    switch (stop) {
    case MarianModel::Stop::endOfSentence: return OND_TRANSLATE_STOP_END_OF_SENTENCE;
    case MarianModel::Stop::budget: return OND_TRANSLATE_STOP_BUDGET;
    case MarianModel::Stop::repetition: return OND_TRANSLATE_STOP_REPETITION;
    }
    // Reached only for a value outside the three enumerators.
    return OND_TRANSLATE_STOP_END_OF_SENTENCE;
}

// An empty function means decode never asks; a nonzero return from the callback cancels.
MarianModel::Abort abortOf(ond_translate_abort_callback callback, void* user_data) {
    if (!callback) return {};
    return [callback, user_data] { return callback(user_data) != 0; };
}

// Runs `work` for a model's translating call and turns its way out into the
// call's result.
template <class Work>
int32_t translating(ond_translate_model* model, Work&& work) {
    // Every result is reset first, so a failed or cancelled call never leaves results of an
    // earlier call behind.
    if (!model) return OND_TRANSLATE_FAILED;
    model->error.clear();
    model->resultText.clear();
    model->resultTokens.clear();
    model->resultStop = OND_TRANSLATE_STOP_END_OF_SENTENCE;
    model->timings = {};
    try {
        work();
        return OND_TRANSLATE_OK;
    } catch (const TranslateCancelled&) {
        model->resultText.clear();
        model->resultTokens.clear();
        return OND_TRANSLATE_CANCELLED;
    } catch (const TranslateFailure& failure) {
        model->error = failure.what();
    } catch (const std::bad_alloc&) {
        model->error = "There is not enough memory to translate.";
    } catch (...) {
        model->error = "The translation failed for an unknown reason.";
    }
    // Text and tokens from pieces decoded before the failure are discarded; the error sentence
    // stays.
    model->resultText.clear();
    model->resultTokens.clear();
    return OND_TRANSLATE_FAILED;
}

// Each piece is decoded on its own. Nonempty texts are joined with one space, tokens are
// concatenated, timings and steps are summed, and the stop reported is the last piece's. A 600-id
// source with 510 ids per piece takes two decodes.
void decodeInto(ond_translate_model* model, std::span<const int> source, const MarianModel::Abort& abort) {
    for (const auto piece : model->model->pieces(source)) {
        const MarianModel::Decode decode = model->model->decode(piece, abort);
        const std::string text = model->model->detokenize(decode.tokens);
        if (!text.empty()) {
            if (!model->resultText.empty()) model->resultText += ' ';
            model->resultText += text;
        }
        model->resultTokens.insert(model->resultTokens.end(), decode.tokens.begin(), decode.tokens.end());
        model->resultStop = stopOf(decode.stop);
        model->timings.encode_ms += static_cast<float>(decode.encodeMilliseconds);
        model->timings.decode_ms += static_cast<float>(decode.decodeMilliseconds);
        model->timings.decode_steps += decode.steps;
    }
}

}  // namespace

extern "C" {

// A null path loads the runtime library from beside this library. The caller owns the handle and
// frees it with ond_translate_runtime_close.
ond_translate_runtime* ond_translate_runtime_open(const char* onnxruntime_path, char* error, size_t error_size) {
    try {
        const std::filesystem::path path =
            onnxruntime_path ? std::filesystem::path(onnxruntime_path) : runtimeBesideThisLibrary();
        auto runtime = std::make_unique<ond_translate_runtime>();
        runtime->runtime = std::make_unique<OnnxRuntime>(path, OND_TRANSLATE_ORT_API_VERSION);
        return runtime.release();
    } catch (const TranslateFailure& failure) {
        writeError(failure.what(), error, error_size);
    } catch (...) {
        writeError("ONNX Runtime could not be started.", error, error_size);
    }
    return nullptr;
}

// The returned string lives as long as the runtime handle.
const char* ond_translate_runtime_version(const ond_translate_runtime* runtime) {
    return runtime ? runtime->runtime->version().c_str() : "";
}

// A runtime must outlive every model opened on it, because each model keeps a reference to it.
void ond_translate_runtime_close(ond_translate_runtime* runtime) { delete runtime; }

// No target prefix, and the budget defaults of MarianModel::Budget.
struct ond_translate_params ond_translate_default_params(void) {
    const MarianModel::Budget budget;
    return {nullptr, budget.tokensPerSourceToken, budget.extraTokens};
}

// Reads and checks the folder without a runtime or loading the networks; returns 1 when it passes
// and 0 with a sentence otherwise.
int32_t ond_translate_check(const char* folder, const struct ond_translate_params* params, char* error,
                            size_t error_size) {
    try {
        if (!folder) throw TranslateFailure("No translation model folder was given.");
        const char* prefix = params && params->target_prefix ? params->target_prefix : "";
        MarianFolder::read(folder, prefix);
        return 1;
    } catch (const TranslateFailure& failure) {
        writeError(failure.what(), error, error_size);
    } catch (...) {
        writeError("The translation model could not be checked.", error, error_size);
    }
    return 0;
}

ond_translate_model* ond_translate_model_open(ond_translate_runtime* runtime, const char* folder,
                                              const struct ond_translate_params* params, char* error,
                                              size_t error_size) {
    try {
        if (!runtime) throw TranslateFailure("ONNX Runtime is not started.");
        if (!folder) throw TranslateFailure("No translation model folder was given.");
        // Null params mean the defaults; a null target_prefix means no target-language token.
        const ond_translate_params chosen = params ? *params : ond_translate_default_params();
        MarianFolder checked = MarianFolder::read(folder, chosen.target_prefix ? chosen.target_prefix : "");
        auto model = std::make_unique<ond_translate_model>();
        model->model = std::make_unique<MarianModel>(*runtime->runtime, std::move(checked), budgetOf(chosen));
        return model.release();
    } catch (const TranslateFailure& failure) {
        writeError(failure.what(), error, error_size);
    } catch (const std::bad_alloc&) {
        writeError("There is not enough memory to load the translation model.", error, error_size);
    } catch (...) {
        writeError("The translation model could not be loaded.", error, error_size);
    }
    return nullptr;
}

void ond_translate_model_close(ond_translate_model* model) { delete model; }

int32_t ond_translate_text(ond_translate_model* model, const char* text, ond_translate_abort_callback abort_callback,
                           void* abort_user_data) {
    return translating(model, [&] {
        if (!text) throw TranslateFailure("No text was given to translate.");
        // The whole text is tokenised once, then decoded in pieces by decodeInto.
        const std::vector<int> source = model->model->tokenize(text);
        decodeInto(model, source, abortOf(abort_callback, abort_user_data));
    });
}

int32_t ond_translate_tokens(ond_translate_model* model, const int32_t* tokens, int32_t count,
                             ond_translate_abort_callback abort_callback, void* abort_user_data) {
    return translating(model, [&] {
        // A count of 0 with null tokens is accepted and gives an empty result with
        // OND_TRANSLATE_OK.
        if (count < 0 || (count > 0 && !tokens)) throw TranslateFailure("No source tokens were given.");
        const std::vector<int> source(tokens, tokens + count);
        decodeInto(model, source, abortOf(abort_callback, abort_user_data));
    });
}

// The pointers returned by these accessors stay valid until the next translating call on the model
// or its close.
const char* ond_translate_result_text(const ond_translate_model* model) {
    return model ? model->resultText.c_str() : "";
}

// The data of an empty vector may be null.
const int32_t* ond_translate_result_tokens(const ond_translate_model* model) {
    return model ? model->resultTokens.data() : nullptr;
}

int32_t ond_translate_result_token_count(const ond_translate_model* model) {
    return model ? static_cast<int32_t>(model->resultTokens.size()) : 0;
}

int32_t ond_translate_result_stop(const ond_translate_model* model) {
    return model ? model->resultStop : OND_TRANSLATE_STOP_END_OF_SENTENCE;
}

struct ond_translate_timings ond_translate_result_timings(const ond_translate_model* model) {
    return model ? model->timings : ond_translate_timings{};
}

const char* ond_translate_last_error(const ond_translate_model* model) { return model ? model->error.c_str() : ""; }

// Returns the full token count even when it exceeds capacity, copying only the first capacity ids.
// 12 ids with capacity 8 copy 8 and return 12, so a call with capacity 0 measures the size first.
int32_t ond_translate_tokenize(ond_translate_model* model, const char* text, int32_t* tokens, int32_t capacity) {
    if (!model || !text || capacity < 0 || (capacity > 0 && !tokens)) return -1;
    try {
        const std::vector<int> source = model->model->tokenize(text);
        std::copy_n(source.begin(), std::min<std::size_t>(source.size(), static_cast<std::size_t>(capacity)), tokens);
        return static_cast<int32_t>(source.size());
    } catch (const TranslateFailure& failure) {
        model->error = failure.what();
    } catch (...) {
        model->error = "The text could not be split into tokens.";
    }
    return -1;
}

int32_t ond_translate_detokenize(ond_translate_model* model, const int32_t* tokens, int32_t count, char* text,
                                 int32_t capacity) {
    // Invalid arguments return -1 without setting the model's error.
    if (!model || count < 0 || (count > 0 && !tokens) || capacity < 0 || (capacity > 0 && !text)) return -1;
    try {
        const std::vector<int> target(tokens, tokens + count);
        const std::string joined = model->model->detokenize(target);
        // The copy is cut by bytes at capacity - 1 and terminated; the return value is the full
        // length in bytes without the terminator, so capacity must exceed it for the whole text to
        // fit.
        if (capacity > 0) {
            const std::size_t length = std::min(joined.size(), static_cast<std::size_t>(capacity) - 1);
            std::memcpy(text, joined.data(), length);
            text[length] = '\0';
        }
        return static_cast<int32_t>(joined.size());
    } catch (const TranslateFailure& failure) {
        model->error = failure.what();
    } catch (...) {
        model->error = "The tokens could not be joined into text.";
    }
    return -1;
}

}  // extern "C"
