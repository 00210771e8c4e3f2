#pragma once

// The part of sherpa-onnx's C API the voice library calls. The prebuilt
// package ships no header, so these declarations follow the library's ABI
// (version pinned in third_party/sherpa-onnx.pin): handles are opaque
// pointers, the configuration record is read in this field order.

#include <cstdint>

extern "C" {

struct SherpaOnnxSpeakerEmbeddingExtractorConfig {
    const char* model;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
};

struct SherpaOnnxSpeakerEmbeddingExtractor;
struct SherpaOnnxOnlineStream;

const SherpaOnnxSpeakerEmbeddingExtractor* SherpaOnnxCreateSpeakerEmbeddingExtractor(
    const SherpaOnnxSpeakerEmbeddingExtractorConfig* config);
void SherpaOnnxDestroySpeakerEmbeddingExtractor(const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
std::int32_t SherpaOnnxSpeakerEmbeddingExtractorDim(const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
const SherpaOnnxOnlineStream* SherpaOnnxSpeakerEmbeddingExtractorCreateStream(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, std::int32_t sample_rate,
                                          const float* samples, std::int32_t n);
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
std::int32_t SherpaOnnxSpeakerEmbeddingExtractorIsReady(const SherpaOnnxSpeakerEmbeddingExtractor* extractor,
                                                        const SherpaOnnxOnlineStream* stream);
const float* SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor, const SherpaOnnxOnlineStream* stream);
void SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(const float* embedding);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

}  // extern "C"
