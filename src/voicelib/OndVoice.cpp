#include "voicelib/OndVoice.h"

#include <cmath>

#include "voicelib/SherpaOnnx.h"
#include "voicelib/SpeakerModelCheck.h"

// Only the three functions of the interface leave this library (see
// exports.map); everything else, sherpa-onnx's own failures included, stays
// inside: a C++ exception never crosses the interface.

namespace {

using Extractor = SherpaOnnxSpeakerEmbeddingExtractor;

const Extractor* extractorOf(void* handle) { return static_cast<const Extractor*>(handle); }

// Releases a stream, and the signature computed on it first, on every way
// out of ond_voice_embedding.
class StreamWork {
public:
    explicit StreamWork(const Extractor* extractor)
        : stream_(SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor)) {}
    ~StreamWork() {
        if (embedding_) SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(embedding_);
        if (stream_) SherpaOnnxDestroyOnlineStream(stream_);
    }
    StreamWork(const StreamWork&) = delete;
    StreamWork& operator=(const StreamWork&) = delete;

    const SherpaOnnxOnlineStream* stream() const { return stream_; }
    const float* compute(const Extractor* extractor) {
        embedding_ = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor, stream_);
        return embedding_;
    }

private:
    const SherpaOnnxOnlineStream* stream_;
    const float* embedding_ = nullptr;
};

}  // namespace

extern "C" {

void* ond_voice_open(const char* model_path) {
    // A network sherpa-onnx cannot contain is refused before it sees it.
    if (ondine::voicelib::checkSpeakerModelFile(model_path) != ondine::voicelib::SpeakerModelProblem::none)
        return nullptr;
    const SherpaOnnxSpeakerEmbeddingExtractorConfig config{model_path, 1, 0, "cpu"};
    const Extractor* extractor = nullptr;
    try {
        extractor = SherpaOnnxCreateSpeakerEmbeddingExtractor(&config);
        if (!extractor) return nullptr;
        if (SherpaOnnxSpeakerEmbeddingExtractorDim(extractor) != OND_VOICE_DIMENSION) {
            SherpaOnnxDestroySpeakerEmbeddingExtractor(extractor);
            return nullptr;
        }
    } catch (...) {
        // onnxruntime refused the network (a graph it cannot run, an
        // operator it lacks); sherpa-onnx lets its exception through.
        if (extractor) SherpaOnnxDestroySpeakerEmbeddingExtractor(extractor);
        return nullptr;
    }
    return const_cast<Extractor*>(extractor);
}

int32_t ond_voice_embedding(void* handle, const float* samples, int32_t count, float* output) {
    if (!handle || !samples || count <= 0 || !output) return 0;
    const Extractor* extractor = extractorOf(handle);
    try {
        StreamWork work(extractor);
        if (!work.stream()) return 0;
        SherpaOnnxOnlineStreamAcceptWaveform(work.stream(), 16000, samples, count);
        SherpaOnnxOnlineStreamInputFinished(work.stream());
        if (!SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor, work.stream())) return 0;
        const float* embedding = work.compute(extractor);
        if (!embedding) return 0;

        float sum = 0.0f;
        for (int i = 0; i < OND_VOICE_DIMENSION; ++i) sum += embedding[i] * embedding[i];
        if (sum == 0.0f || !std::isfinite(sum)) return 0;
        const float scale = 1.0f / std::sqrt(sum);
        for (int i = 0; i < OND_VOICE_DIMENSION; ++i) output[i] = embedding[i] * scale;
        return 1;
    } catch (...) {
        // The network failed on this input (onnxruntime throws through
        // sherpa-onnx); the output is untouched.
        return 0;
    }
}

void ond_voice_close(void* handle) {
    if (!handle) return;
    try {
        SherpaOnnxDestroySpeakerEmbeddingExtractor(extractorOf(handle));
    } catch (...) {
        // Nothing to report through a function without a result.
    }
}

}  // extern "C"
