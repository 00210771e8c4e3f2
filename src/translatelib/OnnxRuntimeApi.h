/*
 * Everything here is a declaration or a compile-time check, so ONNX Runtime can be bound at run
 * time from a loaded library. A caller resolves a GetApiBase function, asks ApiBase::getApi for a
 * version's Api table and calls ONNX Runtime only through that table's members. In the C API, each
 * fallible call returns a Status that is null on success. Otherwise the caller reads its text with
 * getErrorMessage and must hand it to releaseStatus. Each handle from a create call has its own
 * release entry among positions 92–100.
 */
#pragma once

// The part of ONNX Runtime's C API the translation runtime calls. No ONNX
// Runtime header reaches our machines, so these declarations follow the
// library's ABI: one entry point, OrtGetApiBase, hands out a table of
// function pointers for a requested API version. Entries are only ever
// appended to that table, so each keeps its position across releases; the
// table below names the entries this library calls at their positions and
// leaves the others as unnamed slots. The static_asserts at the end pin the
// positions.

#include <cstddef>
#include <cstdint>

namespace ondine::translatelib::ort {

// Opaque handles: their layout belongs to ONNX Runtime, so this code only ever holds pointers to
// them and never dereferences them.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;

// Values of the C API's enumerations that this library passes.
enum LoggingLevel : int { loggingVerbose = 0, loggingInfo = 1, loggingWarning = 2, loggingError = 3, loggingFatal = 4 };
// These are ONNX's tensor element codes for float, int64 and bool. A wrong number here would make
// ONNX Runtime read a tensor's buffer as another type.
enum ElementType : int { elementFloat = 1, elementInt64 = 7, elementBool = 9 };
enum ExecutionMode : int { executionSequential = 0 };
// 99 is the C API's value for applying every graph optimisation.
enum GraphOptimizationLevel : int { optimizeAll = 99 };
// The arena allocator and the default memory type together describe ordinary CPU memory for
// createCpuMemoryInfo.
enum AllocatorType : int { arenaAllocator = 1 };
enum MemoryType : int { memoryDefault = 0 };

using Status = OrtStatus*;

// One unused entry of the table.
using Slot = void (*)();

// Each entry with its position at the end of its declaration, as written.
// clang-format off
struct Api {
    // Every member, whether a named function pointer or a Slot, must have the size and alignment
    // of one function pointer. Only then does the member at position n start at n * sizeof(Slot),
    // which is what the checks below compare against.
    Slot createStatus;                                                                      // 0
    Slot getErrorCode;                                                                      // 1
    const char* (*getErrorMessage)(const OrtStatus* status);                                // 2
    Status (*createEnv)(LoggingLevel level, const char* logId, OrtEnv** out);               // 3
    // An array of Slots stands for a run of unused positions, and its length must equal the run's
    // length. Here positions 4, 5 and 6 make 3 slots. Miscounting one array shifts every later
    // entry and fails the build.
    Slot unused4to6[3];                                                                     // 4–6
    // The model is loaded from a file path, using options built with createSessionOptions and the
    // setters at 13–25.
    Status (*createSession)(const OrtEnv* env, const char* modelPath, const OrtSessionOptions* options,
                            OrtSession** out);                                              // 7
    Slot createSessionFromArray;                                                            // 8
    // The input names and values are parallel arrays of inputCount entries. The output names and
    // the outputs array each hold outputCount entries, and the outputs array receives the values
    // ONNX Runtime creates.
    Status (*run)(OrtSession* session, const OrtRunOptions* runOptions, const char* const* inputNames,
                  const OrtValue* const* inputs, std::size_t inputCount, const char* const* outputNames,
                  std::size_t outputCount, OrtValue** outputs);                             // 9
    Status (*createSessionOptions)(OrtSessionOptions** out);                                // 10
    Slot unused11to12[2];                                                                   // 11–12
    Status (*setSessionExecutionMode)(OrtSessionOptions* options, ExecutionMode mode);      // 13
    Slot unused14to21[8];                                                                   // 14–21
    Status (*setSessionLogSeverityLevel)(OrtSessionOptions* options, int level);            // 22
    Status (*setSessionGraphOptimizationLevel)(OrtSessionOptions* options,
                                               GraphOptimizationLevel level);               // 23
    Status (*setIntraOpNumThreads)(OrtSessionOptions* options, int threads);                // 24
    Status (*setInterOpNumThreads)(OrtSessionOptions* options, int threads);                // 25
    Slot unused26to29[4];                                                                   // 26–29
    Status (*sessionGetInputCount)(const OrtSession* session, std::size_t* out);            // 30
    Status (*sessionGetOutputCount)(const OrtSession* session, std::size_t* out);           // 31
    Slot unused32to35[4];                                                                   // 32–35
    // The name is allocated with the given allocator and must be freed through allocatorFree with
    // that same allocator. The allocator comes from getAllocatorWithDefaultOptions.
    Status (*sessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                  char** out);                                              // 36
    Status (*sessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                   char** out);                                             // 37
    Slot unused38to48[11];                                                                  // 38–48
    // The tensor points at the caller's buffer of dataLength bytes. The element type and the
    // shape, with shapeLength dimensions, must describe that buffer.
    Status (*createTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t dataLength,
                                             const std::int64_t* shape, std::size_t shapeLength, ElementType type,
                                             OrtValue** out);                               // 49
    Slot isTensor;                                                                          // 50
    Status (*getTensorMutableData)(OrtValue* value, void** out);                           // 51
    Slot unused52to60[9];                                                                   // 52–60
    // The dimension count tells the caller how large a buffer to pass to getDimensions, which
    // fills exactly count values.
    Status (*getDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);  // 61
    Status (*getDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* values,
                            std::size_t count);                                             // 62
    Slot unused63to64[2];                                                                   // 63–64
    // The returned info is separate from the value and must be released with
    // releaseTensorTypeAndShapeInfo.
    Status (*getTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);  // 65
    Slot unused66to68[3];                                                                   // 66–68
    Status (*createCpuMemoryInfo)(AllocatorType type, MemoryType memoryType, OrtMemoryInfo** out);  // 69
    Slot unused70to75[6];                                                                   // 70–75
    Status (*allocatorFree)(OrtAllocator* allocator, void* pointer);                        // 76
    Slot allocatorGetInfo;                                                                  // 77
    Status (*getAllocatorWithDefaultOptions)(OrtAllocator** out);                           // 78
    Slot unused79to91[13];                                                                  // 79–91
    // Release entries return nothing and cannot report failure.
    void (*releaseEnv)(OrtEnv* env);                                                        // 92
    void (*releaseStatus)(OrtStatus* status);                                               // 93
    void (*releaseMemoryInfo)(OrtMemoryInfo* info);                                         // 94
    void (*releaseSession)(OrtSession* session);                                            // 95
    void (*releaseValue)(OrtValue* value);                                                  // 96
    Slot releaseRunOptions;                                                                 // 97
    Slot releaseTypeInfo;                                                                   // 98
    void (*releaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);                 // 99
    void (*releaseSessionOptions)(OrtSessionOptions* options);                              // 100
    // Positions 101 through 129 inclusive make 29 slots.
    Slot unused101to129[29];                                                                // 101–129
    // This is the highest position this code names, so the Api table for the requested version
    // must extend at least this far.
    Status (*addSessionConfigEntry)(OrtSessionOptions* options, const char* key, const char* value);  // 130
};
// clang-format on

struct ApiBase {
    // getApi returns null in the C API when the library does not support the requested version.
    const Api* (*getApi)(std::uint32_t version);
    const char* (*getVersionString)();
};

using GetApiBase = const ApiBase* (*)();

// Each check fails the build when a member drifts from its stated position. For example, on a
// 64-bit target, run at position 9 must sit at byte offset 9 × 8 = 72.
#define ONDINE_ORT_ENTRY(member, position) \
    static_assert(offsetof(Api, member) == (position) * sizeof(Slot), #member " is not at its position")
// There is one check for every named entry, so adding a member without its check leaves that
// member's position unverified.
ONDINE_ORT_ENTRY(getErrorMessage, 2);
ONDINE_ORT_ENTRY(createEnv, 3);
ONDINE_ORT_ENTRY(createSession, 7);
ONDINE_ORT_ENTRY(run, 9);
ONDINE_ORT_ENTRY(createSessionOptions, 10);
ONDINE_ORT_ENTRY(setSessionExecutionMode, 13);
ONDINE_ORT_ENTRY(setSessionLogSeverityLevel, 22);
ONDINE_ORT_ENTRY(setSessionGraphOptimizationLevel, 23);
ONDINE_ORT_ENTRY(setIntraOpNumThreads, 24);
ONDINE_ORT_ENTRY(setInterOpNumThreads, 25);
ONDINE_ORT_ENTRY(sessionGetInputCount, 30);
ONDINE_ORT_ENTRY(sessionGetOutputCount, 31);
ONDINE_ORT_ENTRY(sessionGetInputName, 36);
ONDINE_ORT_ENTRY(sessionGetOutputName, 37);
ONDINE_ORT_ENTRY(createTensorWithDataAsOrtValue, 49);
ONDINE_ORT_ENTRY(getTensorMutableData, 51);
ONDINE_ORT_ENTRY(getDimensionsCount, 61);
ONDINE_ORT_ENTRY(getDimensions, 62);
ONDINE_ORT_ENTRY(getTensorTypeAndShape, 65);
ONDINE_ORT_ENTRY(createCpuMemoryInfo, 69);
ONDINE_ORT_ENTRY(allocatorFree, 76);
ONDINE_ORT_ENTRY(getAllocatorWithDefaultOptions, 78);
ONDINE_ORT_ENTRY(releaseEnv, 92);
ONDINE_ORT_ENTRY(releaseStatus, 93);
ONDINE_ORT_ENTRY(releaseMemoryInfo, 94);
ONDINE_ORT_ENTRY(releaseSession, 95);
ONDINE_ORT_ENTRY(releaseValue, 96);
ONDINE_ORT_ENTRY(releaseTensorTypeAndShapeInfo, 99);
ONDINE_ORT_ENTRY(releaseSessionOptions, 100);
ONDINE_ORT_ENTRY(addSessionConfigEntry, 130);
#undef ONDINE_ORT_ENTRY

}  // namespace ondine::translatelib::ort
