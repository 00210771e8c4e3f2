#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translatelib/OnnxRuntimeApi.h"

namespace ondine::translatelib {

// ONNX Runtime, bound at run time from a libonnxruntime.so file, with the
// environment its sessions share. Throws TranslateFailure when the file is
// missing, is not ONNX Runtime, or does not offer the requested API version.
class OnnxRuntime {
public:
    OnnxRuntime(const std::filesystem::path& library, std::uint32_t apiVersion);
    ~OnnxRuntime();
    OnnxRuntime(const OnnxRuntime&) = delete;
    OnnxRuntime& operator=(const OnnxRuntime&) = delete;

    const ort::Api& api() const { return *api_; }
    const std::string& version() const { return version_; }
    ort::OrtEnv* environment() const { return environment_; }
    const ort::OrtMemoryInfo* cpuMemory() const { return cpuMemory_; }

    // Throws TranslateFailure with `what` and ONNX Runtime's message when
    // `status` reports a failure; releases it either way.
    void check(ort::Status status, std::string_view what) const;

private:
    void* library_ = nullptr;
    const ort::Api* api_ = nullptr;
    std::string version_;
    ort::OrtEnv* environment_ = nullptr;
    ort::OrtMemoryInfo* cpuMemory_ = nullptr;
};

// An OrtValue this code owns.
class OnnxValue {
public:
    OnnxValue() = default;
    OnnxValue(const OnnxRuntime& runtime, ort::OrtValue* value) : runtime_(&runtime), value_(value) {}
    ~OnnxValue() { reset(); }
    OnnxValue(OnnxValue&& other) noexcept : runtime_(other.runtime_), value_(other.value_) { other.value_ = nullptr; }
    OnnxValue& operator=(OnnxValue&& other) noexcept;
    OnnxValue(const OnnxValue&) = delete;
    OnnxValue& operator=(const OnnxValue&) = delete;

    ort::OrtValue* get() const { return value_; }
    void reset();

    // A tensor over memory the caller keeps alive as long as the value.
    static OnnxValue wrapping(const OnnxRuntime& runtime, void* data, std::size_t bytes,
                              std::span<const std::int64_t> shape, ort::ElementType type);
    std::vector<std::int64_t> shape() const;
    template <class T>
    T* data() const {
        void* pointer = nullptr;
        runtime_->check(runtime_->api().getTensorMutableData(value_, &pointer), "read a result");
        return static_cast<T*>(pointer);
    }

private:
    const OnnxRuntime* runtime_ = nullptr;
    ort::OrtValue* value_ = nullptr;
};

// One network loaded for inference on the calling thread alone: one
// intra-op thread, sequential execution, no spinning (so translation never
// competes with speech recognition for the cores while it waits).
class OnnxSession {
public:
    OnnxSession(const OnnxRuntime& runtime, const std::filesystem::path& model);
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    const std::vector<std::string>& inputNames() const { return inputNames_; }
    const std::vector<std::string>& outputNames() const { return outputNames_; }

    // Runs with one value per input (in inputNames' order) and returns one
    // per output (in outputNames' order).
    std::vector<OnnxValue> run(std::span<ort::OrtValue* const> inputs, std::string_view what);

private:
    std::vector<std::string> names(bool inputs) const;

    const OnnxRuntime& runtime_;
    ort::OrtSession* session_ = nullptr;
    std::vector<std::string> inputNames_;
    std::vector<std::string> outputNames_;
    std::vector<const char*> inputPointers_;
    std::vector<const char*> outputPointers_;
};

}  // namespace ondine::translatelib
