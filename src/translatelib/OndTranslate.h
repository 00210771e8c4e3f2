/* The neural translation runtime: Marian translation models (the OPUS-MT
 * ONNX exports) on ONNX Runtime, with SentencePiece tokenisers.
 *
 * A runtime binds ONNX Runtime once; models are opened on a runtime and must
 * be closed before it. Every handle is owned by the caller and released with
 * its close function. Strings are NUL-terminated UTF-8. Failures are return
 * values with a one-sentence message: nothing here throws, prints or ends the
 * process, whatever file it is given.
 *
 * Threads: a model is used by one thread at a time; different models may be
 * used by different threads at once. Each model computes on its calling
 * thread alone (one intra-op thread, no spinning).
 */
#ifndef ONDINE_TRANSLATELIB_OND_TRANSLATE_H
#define ONDINE_TRANSLATELIB_OND_TRANSLATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ond_translate_runtime ond_translate_runtime;
typedef struct ond_translate_model ond_translate_model;

/* The ONNX Runtime API version this library asks for: that of ONNX Runtime
 * 1.16, which runs the opsets of the published exports and of the generated
 * test models. Every entry this library calls is much older; the pinned
 * runtime is 1.28. */
#define OND_TRANSLATE_ORT_API_VERSION 16

/* Results of the translating functions. */
#define OND_TRANSLATE_OK 0
#define OND_TRANSLATE_CANCELLED 1
#define OND_TRANSLATE_FAILED (-1)

/* Why the last decode ended. */
#define OND_TRANSLATE_STOP_END_OF_SENTENCE 0
#define OND_TRANSLATE_STOP_BUDGET 1
#define OND_TRANSLATE_STOP_REPETITION 2

/* Returns nonzero when the running decode must stop; asked before every
 * decoding step. */
typedef int32_t (*ond_translate_abort_callback)(void* user_data);

/* Where the last translating call spent its time: the encoder's runs, the
 * decoder's runs (one per step) and how many steps there were. */
struct ond_translate_timings {
    float encode_ms;
    float decode_ms;
    int32_t decode_steps;
};

struct ond_translate_params {
    /* The target-language token put before the source text of a model with
     * several target languages, such as ">>deu<<"; NULL or "" for none. */
    const char* target_prefix;
    /* Target tokens allowed per source token, and beyond that; the decode
     * also stops at the model's own length limit. */
    int32_t tokens_per_source_token;
    int32_t extra_tokens;
};

/* Binds ONNX Runtime from `onnxruntime_path`, or, when it is NULL, from
 * libonnxruntime.so in this library's own folder. Null, with a sentence in
 * `error` (room for `error_size` bytes), when the file is missing, is not
 * ONNX Runtime, or does not offer OND_TRANSLATE_ORT_API_VERSION. */
ond_translate_runtime* ond_translate_runtime_open(const char* onnxruntime_path, char* error, size_t error_size);
/* ONNX Runtime's version string, such as "1.28.2". */
const char* ond_translate_runtime_version(const ond_translate_runtime* runtime);
/* Releases a runtime whose models are closed. Null is ignored. */
void ond_translate_runtime_close(ond_translate_runtime* runtime);

struct ond_translate_params ond_translate_default_params(void);

/* Checks a model folder without loading it: its files, their JSON, both
 * networks' inputs and outputs, and the vocabulary's size and target prefix.
 * Returns 1 when the folder can be opened, 0 with a sentence in `error`. */
int32_t ond_translate_check(const char* folder, const struct ond_translate_params* params, char* error,
                            size_t error_size);

/* Checks and loads a model folder; null with a sentence in `error`. */
ond_translate_model* ond_translate_model_open(ond_translate_runtime* runtime, const char* folder,
                                              const struct ond_translate_params* params, char* error,
                                              size_t error_size);
/* Releases a model. Null is ignored. */
void ond_translate_model_close(ond_translate_model* model);

/* Translates one sentence (a longer text is cut into pieces the model can
 * take). The translation is then ond_translate_result_text, its tokens
 * ond_translate_result_tokens. Returns OND_TRANSLATE_OK, _CANCELLED when
 * `abort_callback` said so, or _FAILED (see ond_translate_last_error). */
int32_t ond_translate_text(ond_translate_model* model, const char* text, ond_translate_abort_callback abort_callback,
                           void* abort_user_data);
/* Decodes source token ids (the end-of-sentence token is appended here);
 * results and return values as for ond_translate_text. */
int32_t ond_translate_tokens(ond_translate_model* model, const int32_t* tokens, int32_t count,
                             ond_translate_abort_callback abort_callback, void* abort_user_data);

/* The last successful translation's text, tokens and why its decode ended
 * (of its last piece). Valid until the next call on the model. */
const char* ond_translate_result_text(const ond_translate_model* model);
const int32_t* ond_translate_result_tokens(const ond_translate_model* model);
int32_t ond_translate_result_token_count(const ond_translate_model* model);
int32_t ond_translate_result_stop(const ond_translate_model* model);
struct ond_translate_timings ond_translate_result_timings(const ond_translate_model* model);
/* The sentence describing the last failure; "" when none. */
const char* ond_translate_last_error(const ond_translate_model* model);

/* The source tokeniser's ids for `text`, without end-of-sentence: writes up
 * to `capacity` of them and returns how many there are (more than
 * `capacity` means the buffer was too small), or -1 on failure. */
int32_t ond_translate_tokenize(ond_translate_model* model, const char* text, int32_t* tokens, int32_t capacity);
/* The target tokeniser's text for ids (special tokens left out): writes up
 * to `capacity` bytes with the NUL and returns the text's length (capacity or
 * more means the buffer was too small), or -1 on failure. */
int32_t ond_translate_detokenize(ond_translate_model* model, const int32_t* tokens, int32_t count, char* text,
                                 int32_t capacity);

/* The functions' types, for callers that bind them at run time. */
typedef ond_translate_runtime* (*ond_translate_runtime_open_function)(const char*, char*, size_t);
typedef const char* (*ond_translate_runtime_version_function)(const ond_translate_runtime*);
typedef void (*ond_translate_runtime_close_function)(ond_translate_runtime*);
typedef struct ond_translate_params (*ond_translate_default_params_function)(void);
typedef int32_t (*ond_translate_check_function)(const char*, const struct ond_translate_params*, char*, size_t);
typedef ond_translate_model* (*ond_translate_model_open_function)(ond_translate_runtime*, const char*,
                                                                  const struct ond_translate_params*, char*, size_t);
typedef void (*ond_translate_model_close_function)(ond_translate_model*);
typedef int32_t (*ond_translate_text_function)(ond_translate_model*, const char*, ond_translate_abort_callback, void*);
typedef int32_t (*ond_translate_tokens_function)(ond_translate_model*, const int32_t*, int32_t,
                                                 ond_translate_abort_callback, void*);
typedef const char* (*ond_translate_result_text_function)(const ond_translate_model*);
typedef const int32_t* (*ond_translate_result_tokens_function)(const ond_translate_model*);
typedef int32_t (*ond_translate_result_token_count_function)(const ond_translate_model*);
typedef int32_t (*ond_translate_result_stop_function)(const ond_translate_model*);
typedef struct ond_translate_timings (*ond_translate_result_timings_function)(const ond_translate_model*);
typedef const char* (*ond_translate_last_error_function)(const ond_translate_model*);
typedef int32_t (*ond_translate_tokenize_function)(ond_translate_model*, const char*, int32_t*, int32_t);
typedef int32_t (*ond_translate_detokenize_function)(ond_translate_model*, const int32_t*, int32_t, char*, int32_t);

#ifdef __cplusplus
}
#endif

#endif
