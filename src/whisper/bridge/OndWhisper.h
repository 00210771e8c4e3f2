/* The whisper bridge: Ondine's C interface over whisper.cpp.
 *
 * One OndWhisper holds one loaded multilingual model. Per clip, the caller
 * prepares the clip once (log-mel spectrogram, language decision, encoder
 * context and token budget) and then runs any number of decodes over it; the
 * audio encoder runs once per clip however many decodes follow. Every decode
 * ends at the clip's token budget or as soon as its newest tokens repeat an
 * earlier run of tokens as a loop would; the repeats are left out of its text
 * (DecodeGuard.h has the exact rules).
 *
 * Ownership: ond_whisper_open returns an object the caller owns and frees with
 * ond_whisper_close. Strings are NUL-terminated UTF-8; returned strings belong
 * to the object and stay valid until its next decode, prepare or close.
 * Language codes are whisper.cpp's ("en", "de", "yue", ...).
 *
 * Threads: calls on one object come from one thread at a time; only
 * ond_whisper_cancel and ond_whisper_finalize_clip may be called concurrently
 * from other threads. Nothing here throws or prints.
 */
#ifndef ONDINE_WHISPER_BRIDGE_OND_WHISPER_H
#define ONDINE_WHISPER_BRIDGE_OND_WHISPER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OndWhisper OndWhisper;

/* Receives each word-complete English prefix of a streaming decode. */
typedef void (*ond_whisper_prefix_callback)(const char* text, void* user_data);

/* Receives one tick each time a step of the work on a clip ends: the
 * spectrogram, the language detection, each encoder run and each pass of the
 * text decoder (the prompt, then one per token). Called on the thread that
 * prepares or decodes, from inside that call. */
typedef void (*ond_whisper_step_callback)(void* user_data);

/* Results of prepare. */
enum {
    OND_WHISPER_READY = 0,       /* prepared; decodes may follow */
    OND_WHISPER_SUPERSEDED = 1,  /* the clip was declared final meanwhile */
    OND_WHISPER_NO_LANGUAGE = 2, /* no confident language: show nothing for this clip */
    OND_WHISPER_FAILED = -1      /* failure, too short, or cancelled */
};

/* True when ggml offers a GPU device in this process: the caller asks for the
 * GPU exactly then. */
bool ond_whisper_gpu_available(void);

/* Loads a multilingual model; with use_gpu, falls back to the CPU when the GPU
 * cannot be initialised. Null for a missing, unreadable, malformed or
 * English-only model. */
OndWhisper* ond_whisper_open(const char* model_path, bool use_gpu);

/* True when the model's audio encoder has more than 23 layers. */
bool ond_whisper_large_model(const OndWhisper* w);

/* Stops every running and later decode until ond_whisper_reset_segment. */
void ond_whisper_cancel(OndWhisper* w);

/* Sets the step callback of the object's later prepares and decodes; null
 * removes it. A slow decode keeps ticking, a stuck one does not. Called from
 * the thread that prepares and decodes. */
void ond_whisper_set_step_callback(OndWhisper* w, ond_whisper_step_callback callback, void* user_data);

/* Declares every clip up to clip_id final: a running partial decode of such a
 * clip stops early and later prepares of it return OND_WHISPER_SUPERSEDED. */
void ond_whisper_finalize_clip(OndWhisper* w, uint64_t clip_id);

/* Clears the cancellation and finalisation marks for a new run. */
void ond_whisper_reset_segment(OndWhisper* w);

/* How one clip is prepared and decoded. Start from
 * ond_whisper_clip_default_params() and change what differs. */
typedef struct ond_whisper_clip_params {
    const char* language; /* the spoken language */
    const char* target;   /* the caption language */
    bool detect;          /* detect the language of this clip */
    bool final_clip;      /* a final clip rather than a partial one */
    uint64_t clip_id;     /* 0: the clip cannot be superseded */
} ond_whisper_clip_params;

/* English spoken and captioned, no detection, a final clip that cannot be
 * superseded. */
ond_whisper_clip_params ond_whisper_clip_default_params(void);

/* Prepares one clip of 16 kHz mono samples (at least 16000) as params say.
 * Returns an OND_WHISPER_* result. */
int ond_whisper_prepare_stream(OndWhisper* w, const float* samples, int count, ond_whisper_clip_params params);

/* Prepare followed by a transcription decode. OND_WHISPER_NO_LANGUAGE comes
 * back as 0 with empty text and no decode. Decode results: 0 success, 1
 * superseded (empty text), -1 failure or cancelled. */
int ond_whisper_transcribe_stream(OndWhisper* w, const float* samples, int count, ond_whisper_clip_params params);

/* A final clip without detection or finalisation. */
int ond_whisper_transcribe(OndWhisper* w, const float* samples, int count, const char* language, const char* target);

/* Another transcription of the prepared clip in its source language. */
int ond_whisper_decode_source(OndWhisper* w);

/* A translation of the prepared clip into English. */
int ond_whisper_translate_english(OndWhisper* w);

/* As ond_whisper_translate_english, publishing growing word-complete prefixes
 * of the English through callback (may be null) while it decodes. */
int ond_whisper_stream_english(OndWhisper* w, ond_whisper_prefix_callback callback, void* user_data);

/* Text of the last decode; empty after a failed, superseded or skipped one. */
const char* ond_whisper_text(const OndWhisper* w);

/* Language code the decodes of the prepared clip use. */
const char* ond_whisper_source_language(const OndWhisper* w);

/* The prepared clip's source language equals the caller's target language. */
bool ond_whisper_detected_target(const OndWhisper* w);

/* Probability of the detected language (1 when no detection decided it). */
float ond_whisper_language_confidence(const OndWhisper* w);

/* Geometric mean of the token probabilities of the last partial decode; 0
 * after final decodes, empty text, or a decode that ran into its budget or
 * was ended as a loop. */
float ond_whisper_draft_confidence(const OndWhisper* w);

/* Frees the model and the object; null is allowed. */
void ond_whisper_close(OndWhisper* w);

#ifdef __cplusplus
}
#endif

#endif
