/* The voice embedding library: 16 kHz mono speech in, a voice signature out.
 *
 * A signature is 192 floats of Euclidean length 1 computed by a speaker
 * embedding network. ond_voice_open returns an extractor the caller owns and
 * releases with ond_voice_close; ond_voice_embedding writes into a buffer the
 * caller owns. Failures are return values only: nothing here throws, prints
 * or ends the process, whatever file it is given.
 *
 * Threads: one extractor is used by one thread at a time. The library keeps
 * no global state.
 */
#ifndef ONDINE_VOICELIB_OND_VOICE_H
#define ONDINE_VOICELIB_OND_VOICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Values in every signature. */
#define OND_VOICE_DIMENSION 192

/* Opens the speaker network at `model_path` (NUL-terminated UTF-8). Null for
 * a missing or unreadable file, a file that is not such a network, or a
 * network whose signatures do not have 192 values. */
void *ond_voice_open(const char *model_path);

/* Computes the signature of `count` samples at 16 000 Hz into `output`
 * (room for 192 floats). Returns 1 when `output` was filled; 0, with
 * `output` untouched, when the audio is too short for the network or the
 * signature cannot be computed or is degenerate. */
int32_t ond_voice_embedding(void *extractor, const float *samples, int32_t count, float *output);

/* Releases an extractor; it must not be used afterwards. Null is ignored. */
void ond_voice_close(void *extractor);

/* The three functions' types, for callers that bind them at run time. */
typedef void *(*ond_voice_open_function)(const char *model_path);
typedef int32_t (*ond_voice_embedding_function)(void *extractor, const float *samples, int32_t count,
                                                float *output);
typedef void (*ond_voice_close_function)(void *extractor);

#ifdef __cplusplus
}
#endif

#endif
