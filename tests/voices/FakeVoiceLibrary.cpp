// A stand-in for libOndineVoice.so in the binding tests: it opens any file
// that exists, gives constant signatures, and on close leaves "<model>.closed"
// beside the model so a test can see that the extractor was released. Built
// once with all three functions and once without ond_voice_embedding.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
struct Extractor {
    std::string model;
};
}  // namespace

extern "C" {

void* ond_voice_open(const char* model_path) {
    if (std::FILE* file = std::fopen(model_path, "rb")) {
        std::fclose(file);
        return new Extractor{model_path};
    }
    return nullptr;
}

#ifndef WITHOUT_EMBEDDING
int32_t ond_voice_embedding(void* extractor, const float* samples, int32_t count, float* output) {
    if (!extractor || !samples || count <= 0) return 0;
    for (int i = 0; i < 192; ++i) output[i] = i == 0 ? 1.0f : 0.0f;
    return 1;
}
#endif

void ond_voice_close(void* handle) {
    auto* extractor = static_cast<Extractor*>(handle);
    if (!extractor) return;
    if (std::FILE* marker = std::fopen((extractor->model + ".closed").c_str(), "w")) std::fclose(marker);
    delete extractor;
}

}  // extern "C"
