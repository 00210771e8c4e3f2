/*
 * Loads the neural translation runtime as a shared library, binds each entry point it needs by
 * name, and opens a runtime handle through it. load checks the file, opens the library, and binds
 * the runtime's open, close and version functions plus the per-model functions in functions_. It
 * rejects the library unless all of them resolved. The destructor closes the runtime and then the
 * library, in reverse order of opening.
 */
#include "translation/NeuralTranslationLibrary.h"

#include <dlfcn.h>

#include <array>
#include <system_error>

#include "platform/Paths.h"

namespace ondine {

namespace {

// A name dlsym cannot find gives a null pointer here, which load checks for all names at once.
template <class Function>
Function bound(void* library, const char* name) {
    return reinterpret_cast<Function>(::dlsym(library, name));
}

// dlerror's text up to its first line break, without a final full stop.
std::string reasonOf(const char* message) {
    // dlerror may return null, so a fallback reason is used; e.g. "lib.so: bad ELF.\nmore" becomes
    // "lib.so: bad ELF".
    std::string reason(message ? message : "unknown reason");
    if (const auto end = reason.find('\n'); end != std::string::npos) reason.erase(end);
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    return reason;
}

}  // namespace

std::filesystem::path NeuralTranslationLibrary::defaultLocation() { return Paths::current().translationRuntimeLibrary; }

std::shared_ptr<NeuralTranslationLibrary> NeuralTranslationLibrary::load(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as missing instead of
    // throwing filesystem_error.
    if (!std::filesystem::is_regular_file(path, error))
        throw NeuralTranslationError("The neural translation runtime is missing (" + path.string() +
                                     " does not exist).");
    // The shared pointer owns the object from here, so any throw below destroys it and the
    // destructor closes whatever handles it holds.
    std::shared_ptr<NeuralTranslationLibrary> library(new NeuralTranslationLibrary());
    // RTLD_NOW resolves the library's undefined symbols at open, so a broken runtime fails here
    // rather than at its first call.
    library->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library->handle_)
        throw NeuralTranslationError("The neural translation runtime could not be loaded (" + reasonOf(::dlerror()) +
                                     ").");
    void* handle = library->handle_;
    const auto open = bound<ond_translate_runtime_open_function>(handle, "ond_translate_runtime_open");
    library->closeRuntime_ = bound<ond_translate_runtime_close_function>(handle, "ond_translate_runtime_close");
    library->runtimeVersion_ = bound<ond_translate_runtime_version_function>(handle, "ond_translate_runtime_version");
    Functions& f = library->functions_;
    f.defaultParams = bound<ond_translate_default_params_function>(handle, "ond_translate_default_params");
    f.check = bound<ond_translate_check_function>(handle, "ond_translate_check");
    f.open = bound<ond_translate_model_open_function>(handle, "ond_translate_model_open");
    f.close = bound<ond_translate_model_close_function>(handle, "ond_translate_model_close");
    f.translateText = bound<ond_translate_text_function>(handle, "ond_translate_text");
    f.translateTokens = bound<ond_translate_tokens_function>(handle, "ond_translate_tokens");
    f.resultText = bound<ond_translate_result_text_function>(handle, "ond_translate_result_text");
    f.resultTokens = bound<ond_translate_result_tokens_function>(handle, "ond_translate_result_tokens");
    f.resultTokenCount = bound<ond_translate_result_token_count_function>(handle, "ond_translate_result_token_count");
    f.resultStop = bound<ond_translate_result_stop_function>(handle, "ond_translate_result_stop");
    f.resultTimings = bound<ond_translate_result_timings_function>(handle, "ond_translate_result_timings");
    f.lastError = bound<ond_translate_last_error_function>(handle, "ond_translate_last_error");
    f.tokenize = bound<ond_translate_tokenize_function>(handle, "ond_translate_tokenize");
    f.detokenize = bound<ond_translate_detokenize_function>(handle, "ond_translate_detokenize");
    const bool complete = open && library->closeRuntime_ && library->runtimeVersion_ && f.defaultParams && f.check &&
                          f.open && f.close && f.translateText && f.translateTokens && f.resultText && f.resultTokens &&
                          f.resultTokenCount && f.resultStop && f.resultTimings && f.lastError && f.tokenize &&
                          f.detokenize;
    // Any single missing name rejects the whole file as some other library.
    if (!complete) throw NeuralTranslationError(path.string() + " is not Ondine's neural translation runtime.");

    // The buffer starts zeroed, so it is a valid empty string if open writes no reason.
    std::array<char, 512> message{};
    library->runtime_ = open(nullptr, message.data(), message.size());
    if (!library->runtime_) throw NeuralTranslationError(message.data());
    return library;
}

NeuralTranslationLibrary::~NeuralTranslationLibrary() {
    // The runtime is closed first because closeRuntime_ is code inside the library that dlclose
    // may unmap.
    if (runtime_) closeRuntime_(runtime_);
    if (handle_) ::dlclose(handle_);
}

std::string NeuralTranslationLibrary::runtimeVersion() const { return runtimeVersion_(runtime_); }

}  // namespace ondine
