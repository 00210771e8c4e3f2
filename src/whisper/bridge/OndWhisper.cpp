/*
 * Implements the C bridge over whisper.cpp: a handle opened after a structural file check, a
 * prepare step that builds the clip's spectrogram and settles the source language, and decode
 * steps that run whisper_full again on that spectrogram for transcription, translation or streamed
 * English. planClip sizes each clip, and each decode runs under a DecodeGuard reached through the
 * logits filter, which forces end of text once the guard ends the decode and otherwise may publish
 * English prefixes. whisper.cpp's abort callback ticks the step callback and stops work once the
 * handle is cancelled or the finalized clip id reaches the current one. Results stay on the handle
 * until the next prepare or decode clears them, and a decode needs a successful prepare first.
 */
#include "whisper/bridge/OndWhisper.h"

#include "whisper/bridge/BridgeDiagnostics.h"
#include "whisper/bridge/BridgeRules.h"
#include "whisper/bridge/DecodeGuard.h"
#include "whisper/bridge/ModelFileCheck.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One open model plus the state of the clip last prepared on it. cancelled and finalized_clip are
// atomics read inside whisper.cpp's abort callback, so ond_whisper_cancel and
// ond_whisper_finalize_clip can change them while a call runs; every other field is plain.
struct OndWhisper {
    int32_t audio_ctx = 0;   // encoder context of the current clip; 0 = full
    int32_t max_tokens = 0;  // token budget of the current clip's decodes
    bool final_clip = true;
    ondine::DecodeStop last_stop = ondine::DecodeStop::none;  // why the last decode ended early
    whisper_context* ctx = nullptr;
    // Once set, every prepare and decode fails until ond_whisper_reset_segment clears it.
    std::atomic<bool> cancelled{false};
    // A clip whose id is at most this value is superseded.
    std::atomic<uint64_t> finalized_clip{0};
    // 0 means the clip has no id, which superseded never treats as stale.
    uint64_t current_clip = 0;
    int32_t n_threads = 1;
    bool detected_target = false;
    // 1 unless prepare ran detection in detect mode, then the detector's probability for the
    // language it found.
    float language_confidence = 1.0f;
    std::string source_language;
    std::string text;

    ond_whisper_step_callback step = nullptr;
    void* step_user_data = nullptr;

    bool large = false;
    // A decode needs the spectrogram of the clip the caller last prepared;
    // after a failed or superseded prepare it would decode an older clip.
    bool prepared = false;
    // When false, decode applies the clip's encoder context again before each whisper_full;
    // setEncoderReuse switches it.
    bool reuse_encoder = true;

    OndWhisper() = default;
    OndWhisper(const OndWhisper&) = delete;
    OndWhisper& operator=(const OndWhisper&) = delete;
    // The handle owns ctx; copying is deleted so the context is freed exactly once.
    ~OndWhisper() {
        if (ctx != nullptr) {
            whisper_free(ctx);
        }
    }

    // Called after each whisper.cpp step so the caller sees progress; without a callback it does
    // nothing.
    void tick() const {
        if (step != nullptr) {
            step(step_user_data);
        }
    }
};

namespace {

constexpr int kReady = OND_WHISPER_READY;
constexpr int kSuperseded = OND_WHISPER_SUPERSEDED;
constexpr int kNoLanguage = OND_WHISPER_NO_LANGUAGE;
constexpr int kFailed = OND_WHISPER_FAILED;
constexpr int kMinimumSamples = 16000;  // whisper.cpp needs a second of audio

// The streaming sink of one English decode: where prefixes go, and how many
// bytes of the English have been published so far.
struct EnglishPrefix {
    ond_whisper_prefix_callback callback = nullptr;
    void* user_data = nullptr;
    std::size_t published = 0;
};

// What the logits filter of one decode needs: the guard that ends runaway
// decodes and, for a streaming English decode, where its prefixes go.
struct DecodeFilter {
    ondine::DecodeGuard guard;
    EnglishPrefix* prefix = nullptr;
    std::vector<int> textTokens;
};

// Guards workObserver, which observeModelWork may replace while another thread's timedWork reads
// it.
std::mutex workObserverLock;
std::function<void(const ondine::ModelWork&)> workObserver;

// Runs one call into whisper.cpp and tells the benchmarks' observer, if any,
// how long it took.
template <class Call>
auto timedWork(const OndWhisper& w, Call call) {
    // The observer is copied under the lock and called outside it, so a slow observer never holds
    // the lock and a replacement during the call does not affect this run.
    std::function<void(const ondine::ModelWork&)> observer;
    {
        std::lock_guard lock(workObserverLock);
        observer = workObserver;
    }
    // Without an observer the call runs with no clock reads.
    if (!observer) {
        return call();
    }
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    // Reports whether the clip is final, and the start and end as steady-clock time since its
    // epoch.
    observer({w.final_clip, start.time_since_epoch(), std::chrono::steady_clock::now().time_since_epoch()});
    return result;
}

// Swallows every log line from ggml and whisper.cpp.
void dropLog(ggml_log_level, const char*, void*) {}

// whisper.cpp and ggml write progress and errors to stderr; the bridge reports
// through its results only. ONDINE_WHISPER_LOG=1 keeps their log for debugging.
void quietWhisperLog() {
    // Installed once per process, at the first open or GPU query; the variable is read only then,
    // so changing it later has no effect.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* keep = std::getenv("ONDINE_WHISPER_LOG");
        if (keep == nullptr || std::string(keep) != "1") {
            whisper_log_set(dropLog, nullptr);
        }
    });
}

// While clip 5 is current, finalizing 5 or any larger id makes it superseded; finalizing 4 does
// not.
bool superseded(const OndWhisper& w) { return w.current_clip != 0 && w.finalized_clip.load() >= w.current_clip; }

// whisper.cpp's abort callback. whisper_full asks it once at the end of each
// encoder run and of each decoder pass, which makes it the step tick too.
bool stopped(void* user_data) {
    const auto* w = static_cast<const OndWhisper*>(user_data);
    w->tick();
    // Returning true makes whisper_full stop early; decode and prepare then tell a superseded clip
    // from a cancelled one.
    return w->cancelled.load() || superseded(*w);
}

// Gives each token its text piece, with special and timestamp tokens (ids from end of text on)
// given empty text, then lets publishablePrefix decide whether a longer whole-word prefix may go
// out. published moves to the byte length sent, so a later call can only send a longer prefix. No
// exception leaves this function, since it runs inside whisper.cpp's callback.
void publishWords(whisper_context* ctx, const whisper_token_data* tokens, int n_tokens, EnglishPrefix* prefix) {
    if (n_tokens < 1 || prefix == nullptr || prefix->callback == nullptr) {
        return;
    }
    try {
        std::vector<ondine::DecodedToken> decoded;
        decoded.reserve(static_cast<std::size_t>(n_tokens));
        const int endOfText = whisper_token_eot(ctx);
        for (int i = 0; i < n_tokens; ++i) {
            const char* piece = tokens[i].id < endOfText ? whisper_token_to_str(ctx, tokens[i].id) : "";
            decoded.push_back({tokens[i].id, piece != nullptr ? piece : "", tokens[i].p});
        }
        if (auto text = ondine::publishablePrefix(decoded, endOfText, prefix->published)) {
            prefix->published = text->size();
            prefix->callback(text->c_str(), prefix->user_data);
        }
    } catch (...) {
        // A prefix that cannot be built is simply not published.
    }
}

// whisper.cpp's logits filter, asked before each token is chosen: once the
// guard ends the decode, only the end of the text may follow.
void filterLogits(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens, int n_tokens, float* logits,
                  void* user_data) {
    auto* filter = static_cast<DecodeFilter*>(user_data);
    const int endOfText = whisper_token_eot(ctx);
    // textTokens is reused across calls and rebuilt from the whole token list each time, so the
    // guard sees every text token so far and no special or timestamp token.
    filter->textTokens.clear();
    for (int i = 0; i < n_tokens; ++i) {
        if (tokens[i].id < endOfText) {
            filter->textTokens.push_back(tokens[i].id);
        }
    }
    // Once mustEnd says yes it keeps saying yes, so every later step of this decode also allows
    // only end of text.
    if (filter->guard.mustEnd(filter->textTokens)) {
        const int vocabulary = whisper_n_vocab(ctx);
        // With every other logit at minus infinity, greedy sampling can only pick end of text.
        for (int i = 0; i < vocabulary; ++i) {
            if (i != endOfText) {
                logits[i] = -INFINITY;
            }
        }
        return;
    }
    // Prefixes are published only while the guard lets the decode go on.
    publishWords(ctx, tokens, n_tokens, filter->prefix);
}

// The text of the last decode, cut where the guard found a loop.
std::string decodedText(whisper_context* ctx, const ondine::DecodeGuard& guard) {
    std::string text;
    const int segments = whisper_full_n_segments(ctx);
    // Without a repetition cut, the segment texts are joined as whisper.cpp made them.
    if (guard.stop() != ondine::DecodeStop::repetition) {
        for (int i = 0; i < segments; ++i) {
            if (const char* segment = whisper_full_get_segment_text(ctx, i)) {
                text += segment;
            }
        }
        return text;
    }
    // whisper.cpp's segment text is its text tokens' pieces put together.
    const int endOfText = whisper_token_eot(ctx);
    // Only text tokens are collected, the same set the guard counted, so keptTokens cuts at the
    // same place: one word followed by twelve copies of one token gives 13 ids, of which 2 are
    // kept, the word and one copy.
    std::vector<int> ids;
    for (int s = 0; s < segments; ++s) {
        for (int t = 0; t < whisper_full_n_tokens(ctx, s); ++t) {
            const int id = whisper_full_get_token_id(ctx, s, t);
            if (id < endOfText) {
                ids.push_back(id);
            }
        }
    }
    // keptTokens never returns more than the count it is given, so resize only shortens.
    ids.resize(guard.keptTokens(ids.size()));
    for (const int id : ids) {
        if (const char* piece = whisper_token_to_str(ctx, id)) {
            text += piece;
        }
    }
    return text;
}

int decode(OndWhisper* w, bool translate, EnglishPrefix* prefix) {
    if (w == nullptr) {
        return kFailed;
    }
    // Text and stop reason are cleared first so that a failure leaves no stale result behind.
    w->text.clear();
    w->last_stop = ondine::DecodeStop::none;
    if (w->cancelled.load() || !w->prepared) {
        return kFailed;
    }
    try {
        // whisper.cpp turns an unknown code into a nonsense language token.
        if (whisper_lang_id(w->source_language.c_str()) < 0) {
            return kFailed;
        }
        // Greedy, one attempt, no temperature fallback, no timestamps, one segment: each call is a
        // single pass bounded by the clip's token budget and encoder context.
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = w->n_threads;
        params.max_tokens = w->max_tokens;
        params.audio_ctx = w->audio_ctx;
        params.greedy.best_of = 1;
        params.temperature_inc = 0.0f;
        // No text from earlier decodes is fed in as a prompt, so decodes of the same clip do not
        // depend on each other.
        params.no_context = true;
        params.no_timestamps = true;
        params.single_segment = true;
        params.suppress_nst = true;
        params.translate = translate;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        // Points into source_language, which must stay unchanged until whisper_full returns.
        params.language = w->source_language.c_str();
        params.abort_callback = stopped;
        params.abort_callback_user_data = w;
        // The filter lives on this stack frame, so the address given to whisper.cpp is valid only
        // during this call; its guard gets the clip's budget, where 0 means none.
        DecodeFilter filter{ondine::DecodeGuard(w->max_tokens), prefix, {}};
        params.logits_filter_callback = filterLogits;
        params.logits_filter_callback_user_data = &filter;
        if (!w->reuse_encoder) {
            ond_whisper_clip_context(w->ctx, w->audio_ctx);
        }
        // No samples: the spectrogram made by prepare is decoded again.
        const int result = timedWork(*w, [&] { return whisper_full(w->ctx, params, nullptr, 0); });
        // Superseded is checked first, so a clip finalized during the decode reports superseded
        // whatever whisper_full returned.
        if (superseded(*w)) {
            return kSuperseded;
        }
        if (result != 0 || w->cancelled.load()) {
            return kFailed;
        }
        // The stop reason is kept only for a completed decode; ond_whisper_draft_confidence treats
        // any early stop as a cut text.
        w->last_stop = filter.guard.stop();
        w->text = decodedText(w->ctx, filter.guard);
        return kReady;
    } catch (...) {
        w->text.clear();
        return kFailed;
    }
}

// Builds the clip's spectrogram and settles source_language, detected_target and
// language_confidence for the decodes that follow.
int prepare(OndWhisper* w, const float* samples, int count, const ond_whisper_clip_params& params) {
    w->text.clear();
    // prepared is set again only on paths that end with a usable spectrogram and a settled
    // language.
    w->prepared = false;
    if (count < kMinimumSamples || samples == nullptr || w->cancelled.load()) {
        return kFailed;
    }
    // The id is recorded before the check, so a clip already finalized is refused before any
    // encoder work.
    w->current_clip = params.clip_id;
    if (superseded(*w)) {
        return kSuperseded;
    }

    // The clip's encoder context is applied before the spectrogram is made.
    const ondine::ClipPlan plan = ondine::planClip(count, params.final_clip, w->large, whisper_n_audio_ctx(w->ctx));
    w->audio_ctx = plan.audioContext;
    w->max_tokens = plan.maxTokens;
    w->final_clip = params.final_clip;
    ond_whisper_clip_context(w->ctx, w->audio_ctx);
    if (timedWork(*w, [&] { return whisper_pcm_to_mel(w->ctx, samples, count, w->n_threads); }) != 0) {
        return kFailed;
    }
    w->tick();

    // A null language or target becomes an empty string, so two nulls count as the spoken language
    // equalling the target.
    const std::string spoken = params.language != nullptr ? params.language : "";
    const std::string wanted = params.target != nullptr ? params.target : "";
    w->source_language = spoken;
    w->detected_target = spoken == wanted;
    w->language_confidence = 1.0f;
    // With no detection asked and the spoken language already the target, the detector is skipped.
    if (!params.detect && spoken == wanted) {
        w->prepared = true;
        return kReady;
    }

    if (w->cancelled.load()) {
        return kFailed;
    }
    // One slot per language id, from 0 to whisper_lang_max_id inclusive, filled by the detector.
    std::vector<float> probabilities(static_cast<std::size_t>(whisper_lang_max_id()) + 1, 0.0f);
    const int detected =
        timedWork(*w, [&] { return whisper_lang_auto_detect(w->ctx, 0, w->n_threads, probabilities.data()); });
    w->tick();
    // A detected id outside the table fails rather than indexing past it.
    if (detected < 0 || detected >= static_cast<int>(probabilities.size())) {
        return kFailed;
    }
    if (superseded(*w)) {
        return kSuperseded;
    }

    // Detect mode: the detected language replaces the given one only if acceptsDetectedLanguage
    // trusts its probability.
    if (params.detect) {
        const float p = probabilities[static_cast<std::size_t>(detected)];
        w->language_confidence = p;
        // The spectrogram stays usable either way; a caller that got "no
        // language" is expected to show nothing rather than decode.
        w->prepared = true;
        if (!ondine::acceptsDetectedLanguage(count, params.final_clip, p)) {
            w->text.clear();
            return kNoLanguage;
        }
        const char* code = whisper_lang_str(detected);
        w->source_language = code != nullptr ? code : "";
        w->detected_target = w->source_language == wanted;
        return kReady;
    }

    // Otherwise the caller named the spoken language, and the detector only decides whether the
    // speaker is in fact using the target; an unknown code for either fails.
    const int spokenId = whisper_lang_id(spoken.c_str());
    const int targetId = whisper_lang_id(wanted.c_str());
    if (spokenId < 0 || targetId < 0) {
        return kFailed;
    }
    // If so, the clip is treated as target-language speech and source_language becomes the target.
    if (ondine::speaksTarget(probabilities[static_cast<std::size_t>(targetId)],
                             probabilities[static_cast<std::size_t>(spokenId)])) {
        w->detected_target = true;
        w->source_language = wanted;
    } else {
        w->detected_target = false;
    }
    w->prepared = true;
    return kReady;
}

}  // namespace

extern "C" {

// True when ggml lists any discrete or integrated GPU device; an exception reads as no GPU.
bool ond_whisper_gpu_available(void) {
    try {
        quietWhisperLog();
        for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
            const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
            if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

OndWhisper* ond_whisper_open(const char* model_path, bool use_gpu) {
    if (model_path == nullptr) {
        return nullptr;
    }
    try {
        quietWhisperLog();
        // An English-only model is refused before it costs a load.
        const ondine::ModelFileCheck check = ondine::checkModelFile(model_path);
        if (!check.sound || !check.multilingual) {
            return nullptr;
        }
        auto w = std::make_unique<OndWhisper>();
        // Uses the hardware thread count clamped to 1..6, so a reported 0 becomes 1.
        w->n_threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));

        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = use_gpu;
        w->ctx = whisper_init_from_file_with_params(model_path, params);
        // A GPU load that fails is retried once on the CPU.
        if (w->ctx == nullptr && use_gpu) {
            params.use_gpu = false;
            w->ctx = whisper_init_from_file_with_params(model_path, params);
        }
        // The unique_ptr frees the handle on each refusal here.
        if (w->ctx == nullptr || whisper_is_multilingual(w->ctx) == 0) {
            return nullptr;
        }
        w->large = ondine::isLargeEncoder(whisper_model_n_audio_layer(w->ctx));
        // Ownership passes to the caller, who releases it with ond_whisper_close.
        return w.release();
    } catch (...) {
        return nullptr;
    }
}

bool ond_whisper_large_model(const OndWhisper* w) { return w != nullptr && w->large; }

// Also stops work in progress at whisper.cpp's next abort check, and stays set until
// ond_whisper_reset_segment.
void ond_whisper_cancel(OndWhisper* w) {
    if (w != nullptr) {
        w->cancelled.store(true);
    }
}

void ond_whisper_set_step_callback(OndWhisper* w, ond_whisper_step_callback callback, void* user_data) {
    if (w != nullptr) {
        w->step = callback;
        // The user data is dropped with the callback, so clearing the callback leaves no stale
        // pointer.
        w->step_user_data = callback != nullptr ? user_data : nullptr;
    }
}

// Stores the id as given rather than the larger of old and new, so a smaller id given later lowers
// the mark.
void ond_whisper_finalize_clip(OndWhisper* w, uint64_t clip_id) {
    if (w != nullptr) {
        w->finalized_clip.store(clip_id);
    }
}

// Starts a new segment: clip ids begin afresh and an earlier cancel is lifted.
void ond_whisper_reset_segment(OndWhisper* w) {
    if (w != nullptr) {
        w->current_clip = 0;
        w->finalized_clip.store(0);
        w->cancelled.store(false);
    }
}

// English to English, no detection, a final clip with id 0, which superseded never treats as
// stale.
ond_whisper_clip_params ond_whisper_clip_default_params(void) {
    ond_whisper_clip_params params;
    params.language = "en";
    params.target = "en";
    params.detect = false;
    params.final_clip = true;
    params.clip_id = 0;
    return params;
}

// No exception crosses the C boundary; one leaves the handle unprepared and without text.
int ond_whisper_prepare_stream(OndWhisper* w, const float* samples, int count, ond_whisper_clip_params params) {
    if (w == nullptr) {
        return kFailed;
    }
    try {
        return prepare(w, samples, count, params);
    } catch (...) {
        w->text.clear();
        w->prepared = false;
        return kFailed;
    }
}

int ond_whisper_transcribe_stream(OndWhisper* w, const float* samples, int count, ond_whisper_clip_params params) {
    const int prepared = ond_whisper_prepare_stream(w, samples, count, params);
    // For a plain transcription an untrusted language counts as success with empty text, since
    // prepare already cleared the text.
    if (prepared == kNoLanguage) {
        return kReady;
    }
    if (prepared != kReady) {
        return prepared;
    }
    // Transcribes in the source language prepare settled, without streaming.
    return decode(w, false, nullptr);
}

int ond_whisper_transcribe(OndWhisper* w, const float* samples, int count, const char* language, const char* target) {
    ond_whisper_clip_params params = ond_whisper_clip_default_params();
    params.language = language;
    params.target = target;
    return ond_whisper_transcribe_stream(w, samples, count, params);
}

int ond_whisper_decode_source(OndWhisper* w) { return decode(w, false, nullptr); }

// translate makes whisper.cpp produce English from the prepared spectrogram.
int ond_whisper_translate_english(OndWhisper* w) { return decode(w, true, nullptr); }

// The prefix record lives on this stack frame for one decode; a null callback turns streaming off.
int ond_whisper_stream_english(OndWhisper* w, ond_whisper_prefix_callback callback, void* user_data) {
    EnglishPrefix prefix;
    prefix.callback = callback;
    prefix.user_data = user_data;
    return decode(w, true, callback != nullptr ? &prefix : nullptr);
}

// The pointer is into the handle's text and stays valid until the next prepare, decode or close.
const char* ond_whisper_text(const OndWhisper* w) { return w != nullptr ? w->text.c_str() : ""; }

const char* ond_whisper_source_language(const OndWhisper* w) { return w != nullptr ? w->source_language.c_str() : ""; }

bool ond_whisper_detected_target(const OndWhisper* w) { return w != nullptr && w->detected_target; }

float ond_whisper_language_confidence(const OndWhisper* w) { return w != nullptr ? w->language_confidence : 0.0f; }

float ond_whisper_draft_confidence(const OndWhisper* w) {
    // A decode the guard ended is cut rather than finished.
    if (w == nullptr || w->text.empty() || w->final_clip || w->last_stop != ondine::DecodeStop::none) {
        return 0.0f;
    }
    try {
        // whisper.cpp's accessors take a non-const context but only read it.
        whisper_context* ctx = w->ctx;
        // Collects each token's id and probability with empty pieces, since only those two count;
        // draftConfidence leaves out special tokens by comparing ids with end of text.
        std::vector<std::vector<ondine::DecodedToken>> segments(
            static_cast<std::size_t>(std::max(0, whisper_full_n_segments(ctx))));
        for (std::size_t s = 0; s < segments.size(); ++s) {
            const int index = static_cast<int>(s);
            const int tokens = whisper_full_n_tokens(ctx, index);
            for (int t = 0; t < tokens; ++t) {
                segments[s].push_back(
                    {whisper_full_get_token_id(ctx, index, t), {}, whisper_full_get_token_p(ctx, index, t)});
            }
        }
        // textEmpty is false because an empty text already returned 0 above.
        return ondine::draftConfidence(false, w->max_tokens, segments, whisper_token_eot(ctx));
    } catch (...) {
        return 0.0f;
    }
}

// Deleting null does nothing; otherwise the destructor frees the whisper context.
void ond_whisper_close(OndWhisper* w) { delete w; }

}  // extern "C"

namespace ondine {

int encoderRuns(const OndWhisper* w) { return w != nullptr ? ond_whisper_encoder_runs(w->ctx) : 0; }

void setEncoderReuse(OndWhisper* w, bool reuse) {
    if (w != nullptr) {
        w->reuse_encoder = reuse;
    }
}

EncoderTime encoderTime(const OndWhisper* w) {
    if (w == nullptr) {
        return {};
    }
    // whisper.cpp hands over a copy holding the mean time per run.
    const std::unique_ptr<whisper_timings> timings(whisper_get_timings(w->ctx));
    // Multiplies the mean back to a total: 40 ms over 3 runs gives 120 ms; with no timings the
    // time is 0.
    const int runs = ond_whisper_encoder_runs(w->ctx);
    return {runs, timings != nullptr ? static_cast<double>(timings->encode_ms) * runs : 0.0};
}

DecodeStop lastDecodeStop(const OndWhisper* w) { return w != nullptr ? w->last_stop : DecodeStop::none; }

// An empty function clears the observer; the change applies from the next timedWork, and a call
// already running keeps the observer it copied.
void observeModelWork(std::function<void(const ModelWork&)> observer) {
    std::lock_guard lock(workObserverLock);
    workObserver = std::move(observer);
}

}  // namespace ondine
