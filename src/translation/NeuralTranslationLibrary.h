#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "translation/TranslationError.h"
#include "translatelib/OndTranslate.h"

namespace ondine {

// A failure of neural translation: the runtime library, ONNX Runtime or a
// model folder that cannot be used, or a decode that failed. Its description
// is one sentence a user can read.
class NeuralTranslationError : public TranslationError {
public:
    explicit NeuralTranslationError(const std::string& message) : TranslationError(message) {}
};

// libOndineTranslate.so, loaded at run time with dlopen (never linked, like
// the voice library) and its C functions bound by name. Loading it also
// binds the ONNX Runtime beside it, so a missing or too old runtime is found
// here, before any model is opened. Models keep the library alive through
// their shared pointer; the library is unloaded when the last one goes.
class NeuralTranslationLibrary {
public:
    // The C functions models call, bound once.
    struct Functions {
        ond_translate_default_params_function defaultParams;
        ond_translate_check_function check;
        ond_translate_model_open_function open;
        ond_translate_model_close_function close;
        ond_translate_text_function translateText;
        ond_translate_tokens_function translateTokens;
        ond_translate_result_text_function resultText;
        ond_translate_result_tokens_function resultTokens;
        ond_translate_result_token_count_function resultTokenCount;
        ond_translate_result_stop_function resultStop;
        ond_translate_result_timings_function resultTimings;
        ond_translate_last_error_function lastError;
        ond_translate_tokenize_function tokenize;
        ond_translate_detokenize_function detokenize;
    };

    // This build's library: libOndineTranslate.so in the private library
    // folder (Paths::translationRuntimeLibrary).
    static std::filesystem::path defaultLocation();

    // Loads the library at `path` and ONNX Runtime beside it. Throws
    // NeuralTranslationError when the library is missing or is not this
    // library, or ONNX Runtime is missing, is not ONNX Runtime or is too old.
    static std::shared_ptr<NeuralTranslationLibrary> load(const std::filesystem::path& path);

    ~NeuralTranslationLibrary();
    NeuralTranslationLibrary(const NeuralTranslationLibrary&) = delete;
    NeuralTranslationLibrary& operator=(const NeuralTranslationLibrary&) = delete;

    const Functions& functions() const { return functions_; }
    ond_translate_runtime* runtime() const { return runtime_; }
    // ONNX Runtime's own version, such as "1.28.2".
    std::string runtimeVersion() const;

private:
    NeuralTranslationLibrary() = default;

    void* handle_ = nullptr;
    ond_translate_runtime* runtime_ = nullptr;
    ond_translate_runtime_close_function closeRuntime_ = nullptr;
    ond_translate_runtime_version_function runtimeVersion_ = nullptr;
    Functions functions_{};
};

}  // namespace ondine
