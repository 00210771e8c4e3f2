/* A stand-in for an ONNX Runtime release older than the one the translation
 * runtime asks for: its API base knows no version above 10. */
#include <stddef.h>
#include <stdint.h>

struct ApiBase {
    const void* (*get_api)(uint32_t version);
    const char* (*get_version_string)(void);
};

static const int api_table[1];

static const void* get_api(uint32_t version) { return version <= 10 ? api_table : NULL; }

static const char* get_version_string(void) { return "1.10.0"; }

static const struct ApiBase base = {get_api, get_version_string};

const struct ApiBase* OrtGetApiBase(void) { return &base; }
