/*
 * Loads ONNX Runtime as a shared library at run time and wraps the parts of its C API that
 * translation uses. OnnxRuntime opens the library, fetches the API table for one version, and
 * creates the environment and a CPU memory description. Every OnnxValue and OnnxSession borrows
 * these, so the runtime must outlive them. Every status goes through OnnxRuntime::check, which
 * turns a failure into a TranslateFailure with a shortened message. OnnxSession loads one network
 * and caches its input and output names; each run hands back every output as an owning OnnxValue.
 */
#include "translatelib/OnnxRuntime.h"

#include <dlfcn.h>

#include <system_error>

#include "translatelib/TranslateFailure.h"

namespace ondine::translatelib {

namespace {

// The gist of one of ONNX Runtime's messages, short enough to sit inside a
// sentence of ours: its first line, without the "Load model from <path>
// failed:" it starts with, up to its first full stop, at most 160 bytes.
std::string gistOf(const char* message) {
    // Example: "Load model from /m/e.onnx failed:Protobuf parsing failed. More" becomes "Protobuf
    // parsing failed". The prefix is dropped up to and including " failed:" (8 bytes), then
    // everything from the first ". " onwards.
    std::string gist(message ? message : "");
    if (const auto end = gist.find('\n'); end != std::string::npos) gist.erase(end);
    if (gist.starts_with("Load model from ")) {
        if (const auto failed = gist.find(" failed:"); failed != std::string::npos) gist.erase(0, failed + 8);
    }
    if (const auto stop = gist.find(". "); stop != std::string::npos) gist.erase(stop);
    constexpr std::size_t kLongest = 160;
    // Past 160 bytes, the text is cut at the last space at or before byte 160, unless that would
    // drop more than half. The cut then steps back to a UTF-8 lead byte before the ellipsis is
    // added, so a gist can be up to 163 bytes.
    if (gist.size() > kLongest) {
        std::size_t cut = gist.rfind(' ', kLongest);
        if (cut == std::string::npos || cut < kLongest / 2) cut = kLongest;
        // Never cut a UTF-8 character in two.
        while (cut > 0 && (static_cast<unsigned char>(gist[cut]) & 0xc0) == 0x80) --cut;
        gist.erase(cut);
        gist += "…";
    }
    while (!gist.empty() && (gist.back() == '.' || gist.back() == ' ' || gist.back() == '\r')) gist.pop_back();
    return gist;
}

}  // namespace

// The existence check comes first so that a missing file gets its own message instead of dlopen's.
OnnxRuntime::OnnxRuntime(const std::filesystem::path& library, std::uint32_t apiVersion) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error))
        throw TranslateFailure("ONNX Runtime is missing (" + library.string() + " does not exist).");
    // ONNX Runtime keeps process-wide state (its logging, its operator
    // registries) that does not survive being unloaded, and the voice
    // library may hold the same copy: once loaded, it stays.
    library_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library_) {
        const char* reason = ::dlerror();
        throw TranslateFailure("ONNX Runtime could not be loaded from " + library.string() + " (" + gistOf(reason) +
                               ").");
    }
    // OrtGetApiBase is the only symbol looked up by name; everything else comes through the table
    // it returns.
    const auto getApiBase = reinterpret_cast<ort::GetApiBase>(::dlsym(library_, "OrtGetApiBase"));
    const ort::ApiBase* base = getApiBase ? getApiBase() : nullptr;
    if (!base || !base->getApi || !base->getVersionString) {
        ::dlclose(library_);
        throw TranslateFailure(library.string() + " is not ONNX Runtime.");
    }
    version_ = base->getVersionString() ? base->getVersionString() : "";
    // getApi returns null for a version newer than the library offers. With apiVersion 16 the
    // message reads "needs 1.16 or later".
    api_ = base->getApi(apiVersion);
    if (!api_) {
        ::dlclose(library_);
        throw TranslateFailure("ONNX Runtime " + version_ + " is too old for neural translation, which needs 1." +
                               std::to_string(apiVersion) + " or later.");
    }
    // Only failures that end a session are worth a line; the statuses carry
    // every message to the caller anyway.
    check(api_->createEnv(ort::loggingFatal, "ondine-translate", &environment_), "start ONNX Runtime");
    check(api_->createCpuMemoryInfo(ort::arenaAllocator, ort::memoryDefault, &cpuMemory_), "start ONNX Runtime");
}

OnnxRuntime::~OnnxRuntime() {
    if (cpuMemory_) api_->releaseMemoryInfo(cpuMemory_);
    if (environment_) api_->releaseEnv(environment_);
    if (library_) ::dlclose(library_);
}

// A null status means success. Otherwise the message is copied before the status is released,
// since the message belongs to the status.
void OnnxRuntime::check(ort::Status status, std::string_view what) const {
    if (!status) return;
    const std::string message = gistOf(api_->getErrorMessage(status));
    api_->releaseStatus(status);
    throw TranslateFailure("ONNX Runtime could not " + std::string(what) + " (" + message + ").");
}

// Releases this value's own tensor before taking the other's, and empties the other so that only
// one of them releases it. Moving a value onto itself changes nothing.
OnnxValue& OnnxValue::operator=(OnnxValue&& other) noexcept {
    if (this != &other) {
        reset();
        runtime_ = other.runtime_;
        value_ = other.value_;
        other.value_ = nullptr;
    }
    return *this;
}

void OnnxValue::reset() {
    if (value_) runtime_->api().releaseValue(value_);
    value_ = nullptr;
}

// The tensor uses the caller's bytes in place, so data must stay alive and unchanged while the
// returned value is in use.
OnnxValue OnnxValue::wrapping(const OnnxRuntime& runtime, void* data, std::size_t bytes,
                              std::span<const std::int64_t> shape, ort::ElementType type) {
    ort::OrtValue* value = nullptr;
    runtime.check(runtime.api().createTensorWithDataAsOrtValue(runtime.cpuMemory(), data, bytes, shape.data(),
                                                               shape.size(), type, &value),
                  "make an input");
    return OnnxValue(runtime, value);
}

// The count and the dimensions are read before the info is released, and the failure is thrown
// only after that release, so the info never leaks.
std::vector<std::int64_t> OnnxValue::shape() const {
    const auto& api = runtime_->api();
    ort::OrtTensorTypeAndShapeInfo* info = nullptr;
    runtime_->check(api.getTensorTypeAndShape(value_, &info), "read a result's shape");
    std::size_t count = 0;
    ort::Status status = api.getDimensionsCount(info, &count);
    std::vector<std::int64_t> dimensions(count);
    if (!status) status = api.getDimensions(info, dimensions.data(), count);
    api.releaseTensorTypeAndShapeInfo(info);
    runtime_->check(status, "read a result's shape");
    return dimensions;
}

// One thread each for intra-op and inter-op work, sequential execution and no spinning keep the
// work on the calling thread. The statuses are chained so the options are released whichever step
// fails; only then is the failure thrown.
OnnxSession::OnnxSession(const OnnxRuntime& runtime, const std::filesystem::path& model) : runtime_(runtime) {
    const auto& api = runtime.api();
    ort::OrtSessionOptions* options = nullptr;
    runtime.check(api.createSessionOptions(&options), "prepare a session");
    ort::Status status = api.setIntraOpNumThreads(options, 1);
    if (!status) status = api.setInterOpNumThreads(options, 1);
    if (!status) status = api.setSessionExecutionMode(options, ort::executionSequential);
    if (!status) status = api.setSessionGraphOptimizationLevel(options, ort::optimizeAll);
    if (!status) status = api.setSessionLogSeverityLevel(options, ort::loggingFatal);
    if (!status) status = api.addSessionConfigEntry(options, "session.intra_op.allow_spinning", "0");
    if (!status) status = api.addSessionConfigEntry(options, "session.inter_op.allow_spinning", "0");
    if (!status) status = api.createSession(runtime.environment(), model.c_str(), options, &session_);
    api.releaseSessionOptions(options);
    runtime.check(status, "load " + model.filename().string());
    // A constructor that throws runs no destructor, so the session is released here by hand.
    try {
        inputNames_ = names(true);
        outputNames_ = names(false);
    } catch (...) {
        api.releaseSession(session_);
        throw;
    }
    // These pointers point into the name strings, so neither name vector may change after this.
    for (const auto& name : inputNames_) inputPointers_.push_back(name.c_str());
    for (const auto& name : outputNames_) outputPointers_.push_back(name.c_str());
}

OnnxSession::~OnnxSession() { runtime_.api().releaseSession(session_); }

// Each name comes from ONNX Runtime's default allocator and is copied before being freed with that
// same allocator.
std::vector<std::string> OnnxSession::names(bool inputs) const {
    const auto& api = runtime_.api();
    ort::OrtAllocator* allocator = nullptr;
    runtime_.check(api.getAllocatorWithDefaultOptions(&allocator), "read a network's names");
    std::size_t count = 0;
    runtime_.check(inputs ? api.sessionGetInputCount(session_, &count) : api.sessionGetOutputCount(session_, &count),
                   "read a network's names");
    std::vector<std::string> result;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        runtime_.check(inputs ? api.sessionGetInputName(session_, i, allocator, &name)
                              : api.sessionGetOutputName(session_, i, allocator, &name),
                       "read a network's names");
        result.emplace_back(name);
        runtime_.check(api.allocatorFree(allocator, name), "read a network's names");
    }
    return result;
}

// Inputs are matched to inputPointers_ by position, so they must come in the network's input
// order. Outputs are wrapped in owning values before the status is checked, so any output produced
// is released even when the run fails.
std::vector<OnnxValue> OnnxSession::run(std::span<ort::OrtValue* const> inputs, std::string_view what) {
    std::vector<ort::OrtValue*> outputs(outputPointers_.size(), nullptr);
    const ort::Status status =
        runtime_.api().run(session_, nullptr, inputPointers_.data(), inputs.data(), inputs.size(),
                           outputPointers_.data(), outputPointers_.size(), outputs.data());
    std::vector<OnnxValue> owned;
    owned.reserve(outputs.size());
    for (ort::OrtValue* output : outputs) owned.emplace_back(runtime_, output);
    runtime_.check(status, what);
    return owned;
}

}  // namespace ondine::translatelib
