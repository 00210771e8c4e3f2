// Live latency of whisper captioning: speech from espeak-ng fed at the pace
// it plays, 1024 frames at a time from a capture-like thread, through the
// engine on the random-weight model of Whisper Base's size.
//
// A random-weight model never ends a decode early: partial decodes run into
// their token budget (so their draft confidence is 0 and no partial caption
// is shown) and final decodes run to whisper's length limit. The measured
// latencies are those of that worst case. With no partial caption shown, the
// first caption of a phrase is its final one; when the first partial would
// be ready is measured apart, from the end of its decode. BM_StepCosts
// measures what one encoder run and one decoded token cost.
//
// Each latency is split into the model's work and Ondine's own: the bridge
// reports every call into whisper.cpp (spectrogram, language detection, a
// decode with its encoder run, prompt and tokens) with its start and end, and
// the model's work in a latency is the time such calls ran inside its window.
// The rest (queueing, conversion, the segmenter, callbacks and the main
// queue) is Ondine's own.

#include <benchmark/benchmark.h>

#include <whisper.h>

#include "BenchWhisperModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AudioFileReader.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "platform/TemporaryFolder.h"
#include "whisper/bridge/BridgeDiagnostics.h"
#include "whisper/bridge/OndWhisper.h"
#include "whisper/bridge/WhisperIssue.h"
#include "whisper/bridge/WhisperModelHandle.h"
#include "whisper/engine/WhisperEngine.h"

namespace {

using namespace ondine;
namespace fs = std::filesystem;

// Phrases of a meeting, each followed by a pause long enough to end it.
constexpr const char* kPausedSpeech =
    "<speak>Good morning, everyone.<break time=\"1500ms\"/>"
    "Let us begin with the budget for next year.<break time=\"1500ms\"/>"
    "The first item is the new office.<break time=\"1500ms\"/>"
    "We expect the move to happen in March.<break time=\"1500ms\"/>"
    "Does anybody have a question about the plan?<break time=\"1500ms\"/>"
    "Then let us look at the hiring numbers.<break time=\"1500ms\"/>"
    "We will send the notes after the call.<break time=\"1500ms\"/></speak>";

// About a minute of talk without long pauses.
constexpr const char* kContinuousSpeech =
    "The committee met on Tuesday to review the plans for the coming year and agreed that the first priority "
    "is to finish the move into the new building before the spring. Several members asked how the costs "
    "would be shared between the departments, and the treasurer explained that each team pays in proportion "
    "to the space it uses. The schedule leaves two weeks for packing, one week for the move itself and one "
    "more week for setting up the network and the telephones. After that the discussion turned to hiring. "
    "Three positions are open in engineering and two in support, and the managers hope to fill all of them "
    "by the end of the second quarter. Interviews will start next month. Finally the group talked about the "
    "annual conference. It will take place in the autumn, in the same city as last year, and everybody is "
    "invited to propose a talk before the end of June. The chair thanked everyone for their time, reminded "
    "them that the notes would be shared by email, and closed the meeting a few minutes before noon. "
    "Questions about any of these topics can be sent to the office at any time during the week.";

fs::path speak(const fs::path& folder, const std::string& name, const std::string& text, bool markup) {
    const fs::path file = folder / (name + ".wav");
    const std::string command = "espeak-ng " + std::string(markup ? "-m " : "") + "-w '" + file.string() + "' '" +
                                text + "' && sox '" + file.string() + "' -r 48000 -c 2 '" +
                                (folder / (name + "-48k.wav")).string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return folder / (name + "-48k.wav");
}

struct Phrase {
    std::optional<WhisperClip::Range> range;
    std::optional<double> closedMs;  // the segmenter closed it
    std::optional<double> firstPartialReadyMs;  // its first partial clip decoded, shown or not
    std::optional<double> firstCaptionMs;
    std::optional<double> finalCaptionMs;
    bool partialShown = false;
};

// A stretch of time, in milliseconds from the start of the audio.
struct Span {
    double from = 0;
    double to = 0;
};

struct Live {
    std::map<std::uint64_t, Phrase> phrases;
    int backlogAlerts = 0;
    std::optional<std::string> failure;
    bool drained = false;
    double lengthMs = 0;            // from the first buffer to the drained end
    std::vector<Span> modelWork;    // calls into whisper.cpp

    // The model's work inside [from, to).
    double modelMs(double from, double to) const {
        double sum = 0;
        for (const Span& work : modelWork) sum += std::max(0.0, std::min(to, work.to) - std::max(from, work.from));
        return sum;
    }
};

// Collects the bridge's calls into whisper.cpp while it lives; they arrive on
// the inference thread.
class ModelWorkLog {
public:
    ModelWorkLog() {
        observeModelWork([this](const ModelWork& work) {
            std::lock_guard lock(mutex_);
            work_.push_back(work);
        });
    }
    ~ModelWorkLog() { observeModelWork({}); }
    ModelWorkLog(const ModelWorkLog&) = delete;
    ModelWorkLog& operator=(const ModelWorkLog&) = delete;

    // The calls so far, in milliseconds from `origin` (the steady clock's time since its epoch).
    std::vector<Span> spans(Duration origin) const {
        std::lock_guard lock(mutex_);
        std::vector<Span> out;
        for (const ModelWork& work : work_)
            out.push_back({std::chrono::duration<double, std::milli>(work.start - origin).count(),
                           std::chrono::duration<double, std::milli>(work.end - origin).count()});
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ModelWork> work_;
};

Task<void> captionLive(LoopQueue& queue, WhisperEngine& engine, WhisperRunOptions options, const fs::path& audio,
                       Live& live, const ModelWorkLog& work) {
    Duration origin{};
    const auto now = [&queue, &origin] { return std::chrono::duration<double, std::milli>(queue.now() - origin).count(); };
    WhisperRunCallbacks callbacks{
        .onCaption = [&live, now](std::uint64_t id, const std::string&, bool isFinal, bool) {
            Phrase& phrase = live.phrases[id];
            if (!phrase.firstCaptionMs) phrase.firstCaptionMs = now();
            if (isFinal) {
                phrase.finalCaptionMs = now();
            } else {
                phrase.partialShown = true;
            }
        },
        .onEnglish = {},
        .onFailure = [&live](const std::string& message) { live.failure = message; },
        .onBacklog = [&live](const std::string&) { ++live.backlogAlerts; },
        .onSourceLanguage = {},
        .onAudioRange = [&live](std::uint64_t id, WhisperClip::Range range) { live.phrases[id].range = range; },
        .onSpeaker = {},
        .onVoiceEvidence = {},
        .onEnglishDraft = {},
        .onEnglishFirst = {},
        .onClipDecoded = [&live, now](std::uint64_t id, bool isFinal) {
            Phrase& phrase = live.phrases[id];
            if (!isFinal && !phrase.firstPartialReadyMs) phrase.firstPartialReadyMs = now();
        },
        .onPhraseClosed = [&live, &origin](std::uint64_t id, std::chrono::nanoseconds closedAt) {
            live.phrases[id].closedMs = std::chrono::duration<double, std::milli>(closedAt - origin).count();
        },
    };
    try {
        auto starting = engine.start(std::move(options), std::move(callbacks));
        const WhisperAudioSink sink = co_await std::move(starting);
        origin = queue.now();
        // The capture thread: each buffer is handed over once its last frame has played.
        SerialQueue capture("capture");
        auto playing = onWorker(queue, capture, [&audio, sink] {
            AudioFileReader reader(audio);
            AudioBuffer buffer(reader.processingFormat(), 1024);
            const auto start = std::chrono::steady_clock::now();
            std::int64_t played = 0;
            for (reader.read(buffer); buffer.frameLength() > 0; reader.read(buffer)) {
                played += buffer.frameLength();
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(played / reader.sampleRate())));
                sink(buffer);
            }
        });
        co_await playing;
        auto finishing = engine.finish([](int) {});
        live.drained = co_await std::move(finishing);
        live.lengthMs = now();
        live.modelWork = work.spans(origin);
    } catch (const WhisperIssue& issue) {
        live.failure = issue.errorDescription();
    }
    engine.stop(false);
    queue.quit();
}

std::optional<Live> runLive(benchmark::State& state, const char* text, bool markup, CaptionPerformanceMode mode) {
    if (!bench::whisperModelPath()) {
        state.SkipWithError("ONDINE_WHISPER_BENCH_MODEL is not set; run bench/run");
        return std::nullopt;
    }
    TemporaryFolder folder;
    const fs::path audio = speak(folder.path(), "speech", text, markup);
    if (audio.empty()) {
        state.SkipWithError("espeak-ng or sox is missing");
        return std::nullopt;
    }
    WhisperRunOptions options;
    options.modelPath = bench::whisperModelPath();
    options.spoken = CaptionLanguage::english;
    options.target = CaptionLanguage::english;
    options.mode = mode;
    LoopQueue queue;
    Live live;
    {
        const ModelWorkLog work;
        // A machine busy with other work can make one encoder run outlast
        // the decoder's stall limit; the figures are worth having anyway.
        WhisperEngineServices services = WhisperEngineServices::system();
        services.stallLimit = std::chrono::minutes(2);
        WhisperEngine engine(queue, std::move(services));
        queue.post([&] { spawn(captionLive(queue, engine, options, audio, live, work)); });
        queue.run();
    }
    WhisperModelHandle::waitForClosing();
    if (live.failure) {
        state.SkipWithError(live.failure->c_str());
        return std::nullopt;
    }
    return live;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Whether the run drained and every phrase, numbered from 1 up with none
// missing, got its final caption. A latency figure of a run that lost a
// phrase fails rather than leave the median to the phrases that were quick.
bool everyPhraseFinished(const Live& live) {
    if (!live.drained || live.phrases.empty()) return false;
    std::uint64_t expected = 1;
    for (const auto& [id, phrase] : live.phrases) {
        if (id != expected++ || !phrase.range || !phrase.finalCaptionMs) return false;
    }
    return true;
}

// The median of a latency over the phrases that have it; nothing when none has.
template <class Latency>
std::optional<double> medianOverPhrases(const Live& live, Latency latency) {
    std::vector<double> values;
    for (const auto& [id, phrase] : live.phrases)
        if (const std::optional<double> value = latency(phrase)) values.push_back(*value);
    if (values.empty()) return std::nullopt;
    return median(values);
}

// Phrases with pauses, balanced mode: from the onset of speech to the first
// partial clip's decode and to the first caption of its phrase, and from the
// end of speech to the final caption. A figure that cannot be had is left
// out, and bench/run reports it as failed.
//
// A phrase has a partial decode only when the decoder reaches its partial
// clip before its final clip replaces it. Behind this model's slow finals
// that is often only the first phrase, so first_partial_ready_ms is the
// median over the phrases that had one, and phrases_with_partial_ready says
// how many did.
void BM_PausedSpeechLatency(benchmark::State& state) {
    for (auto _ : state) {
        const auto live = runLive(state, kPausedSpeech, true, CaptionPerformanceMode::balanced);
        if (!live) return;
        // From the onset or the end of a phrase's speech to an event of it.
        const auto fromOnset = [](std::optional<double> Phrase::*event) {
            return [event](const Phrase& phrase) -> std::optional<double> {
                if (!(phrase.*event)) return std::nullopt;
                return *(phrase.*event) - static_cast<double>(phrase.range->lower);
            };
        };
        const auto fromEnd = [](const Phrase& phrase) -> std::optional<double> {
            if (!phrase.finalCaptionMs) return std::nullopt;
            return *phrase.finalCaptionMs - static_cast<double>(phrase.range->upper);
        };
        // The model's work inside the window of a latency.
        const auto modelWithin = [&live](std::optional<double> Phrase::*from, std::optional<double> Phrase::*to) {
            return [&live, from, to](const Phrase& phrase) -> std::optional<double> {
                if (!(phrase.*from) || !(phrase.*to)) return std::nullopt;
                return live->modelMs(*(phrase.*from), *(phrase.*to));
            };
        };
        const auto modelFromOnset = [&live](std::optional<double> Phrase::*event) {
            return [&live, event](const Phrase& phrase) -> std::optional<double> {
                if (!(phrase.*event)) return std::nullopt;
                return live->modelMs(static_cast<double>(phrase.range->lower), *(phrase.*event));
            };
        };
        const auto modelFromEnd = [&live](const Phrase& phrase) -> std::optional<double> {
            if (!phrase.finalCaptionMs) return std::nullopt;
            return live->modelMs(static_cast<double>(phrase.range->upper), *phrase.finalCaptionMs);
        };
        // Ondine's own time from the segmenter closing a phrase to its final caption.
        const auto overhead = [&live](const Phrase& phrase) -> std::optional<double> {
            if (!phrase.closedMs || !phrase.finalCaptionMs) return std::nullopt;
            return *phrase.finalCaptionMs - *phrase.closedMs - live->modelMs(*phrase.closedMs, *phrase.finalCaptionMs);
        };
        const auto closedToFinal = [](const Phrase& phrase) -> std::optional<double> {
            if (!phrase.closedMs || !phrase.finalCaptionMs) return std::nullopt;
            return *phrase.finalCaptionMs - *phrase.closedMs;
        };
        if (everyPhraseFinished(*live)) {
            const std::pair<const char*, std::optional<double>> figures[] = {
                {"first_partial_ready_ms", medianOverPhrases(*live, fromOnset(&Phrase::firstPartialReadyMs))},
                {"first_partial_ready_model_ms",
                 medianOverPhrases(*live, modelFromOnset(&Phrase::firstPartialReadyMs))},
                {"first_caption_latency_ms", medianOverPhrases(*live, fromOnset(&Phrase::firstCaptionMs))},
                {"first_caption_latency_model_ms", medianOverPhrases(*live, modelFromOnset(&Phrase::firstCaptionMs))},
                {"final_latency_ms", medianOverPhrases(*live, fromEnd)},
                {"final_latency_model_ms", medianOverPhrases(*live, modelFromEnd)},
                {"closed_to_final_ms", medianOverPhrases(*live, closedToFinal)},
                {"closed_to_final_model_ms", medianOverPhrases(*live, modelWithin(&Phrase::closedMs,
                                                                                   &Phrase::finalCaptionMs))},
                {"overhead_ms_per_final", medianOverPhrases(*live, overhead)},
            };
            for (const auto& [name, value] : figures)
                if (value) state.counters[name] = *value;
        }

        // What the phrases had, so that a missing figure can be told apart.
        std::vector<double> seconds;
        int finals = 0;
        int partialsReady = 0;
        int partialsShown = 0;
        for (const auto& [id, phrase] : live->phrases) {
            if (phrase.range) seconds.push_back(static_cast<double>(phrase.range->upper - phrase.range->lower) / 1e3);
            finals += phrase.finalCaptionMs ? 1 : 0;
            partialsReady += phrase.firstPartialReadyMs ? 1 : 0;
            partialsShown += phrase.partialShown ? 1 : 0;
        }
        state.counters["phrases"] = static_cast<double>(live->phrases.size());
        state.counters["phrases_with_final"] = finals;
        state.counters["phrases_with_partial_ready"] = partialsReady;
        state.counters["phrases_with_partials"] = partialsShown;
        if (!seconds.empty()) state.counters["median_phrase_s"] = median(seconds);
        state.counters["drained"] = live->drained ? 1 : 0;
    }
}

// A minute of continuous talk in fast mode: how often whisper falls behind.
void BM_ContinuousSpeechBacklog(benchmark::State& state) {
    for (auto _ : state) {
        const auto live = runLive(state, kContinuousSpeech, false, CaptionPerformanceMode::fast);
        if (!live) return;
        state.counters["backlog_alerts"] = live->backlogAlerts;
        state.counters["phrases"] = static_cast<double>(live->phrases.size());
        // How much of the run the inference thread spent inside whisper.cpp.
        if (live->lengthMs > 0) state.counters["model_share"] = live->modelMs(0, live->lengthMs) / live->lengthMs;
    }
}

int benchThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u)); }

// Three seconds of a tone: all the generated model needs to loop.
std::vector<float> tone3s() {
    std::vector<float> samples(16000 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(0.07f * static_cast<float>(i));
    return samples;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What one encoder run and one decoded token cost at the two encoder
// contexts the engine uses for base-size models: the smallest sized context
// of a short partial clip, and the full context of a final clip. The
// counters are whisper.cpp's own timings, named as whisper.cpp names them:
// encode_ms per encoder run, token_ms (its decode_ms) per token's decoder
// pass, sample_ms per token's sampling, and batchd_ms per token of the
// prompt pass, which whisper.cpp times as a small batch (its prompt_ms only
// counts batches of 16 tokens or more). Read warm: after a first run, as the
// mean of three. spectrogram_ms is the warm median of whisper_pcm_to_mel on
// 3 s, which whisper.cpp's timings leave out.
void BM_StepCosts(benchmark::State& state) {
    whisper_context* ctx = bench::openWhisperContext(state);
    if (!ctx) return;
    const std::vector<float> samples = tone3s();
    constexpr int kRuns = 3;
    for (auto _ : state) {
        for (const int audioContext : {256, 1500}) {
            whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
            params.n_threads = benchThreads();
            params.language = "en";
            params.audio_ctx = audioContext;
            params.max_tokens = 24;
            params.no_context = true;
            params.no_timestamps = true;
            params.single_segment = true;
            params.temperature_inc = 0;
            params.print_progress = params.print_realtime = params.print_timestamps = false;
            whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));  // warm-up
            whisper_reset_timings(ctx);
            for (int run = 0; run < kRuns; ++run) whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
            // whisper.cpp hands over a copy the caller frees.
            const std::unique_ptr<whisper_timings> timings(whisper_get_timings(ctx));
            const std::string suffix = "_" + std::to_string(audioContext);
            state.counters["encode_ms" + suffix] = timings->encode_ms;
            state.counters["token_ms" + suffix] = timings->decode_ms;
            state.counters["sample_ms" + suffix] = timings->sample_ms;
            state.counters["batchd_ms" + suffix] = timings->batchd_ms;
        }
        std::vector<double> spectrogram;
        for (int run = 0; run <= kRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            whisper_pcm_to_mel(ctx, samples.data(), static_cast<int>(samples.size()), benchThreads());
            if (run > 0) spectrogram.push_back(since(start));
        }
        state.counters["spectrogram_ms"] = median(spectrogram);
    }
    whisper_free(ctx);
}

struct BridgeCloser {
    void operator()(OndWhisper* w) const { ond_whisper_close(w); }
};

std::unique_ptr<OndWhisper, BridgeCloser> openBridge(benchmark::State& state) {
    if (!bench::whisperModelPath()) {
        state.SkipWithError("ONDINE_WHISPER_BENCH_MODEL is not set; run bench/run");
        return nullptr;
    }
    std::unique_ptr<OndWhisper, BridgeCloser> w(ond_whisper_open(bench::whisperModelPath(), false));
    if (!w) state.SkipWithError("the model did not open through the bridge");
    return w;
}

void countStep(void* steps) { ++*static_cast<int*>(steps); }

// The worst a 3 s final costs: the generated model loops on every clip, so
// its decode ends by the repetition rule or the token budget (55 tokens for
// 3 s). Wall time of the bridge's final transcription, as the engine calls
// it, warm median of three; decoder_passes counts the prompt pass and one
// pass per token after it.
void BM_FinalDecodeWorst(benchmark::State& state) {
    const auto w = openBridge(state);
    if (!w) return;
    const std::vector<float> samples = tone3s();
    ond_whisper_clip_params params = ond_whisper_clip_default_params();  // a final clip, English
    int steps = 0;
    ond_whisper_set_step_callback(w.get(), countStep, &steps);
    for (auto _ : state) {
        std::vector<double> times;
        for (int run = 0; run <= 3; ++run) {
            steps = 0;
            const auto start = std::chrono::steady_clock::now();
            if (ond_whisper_transcribe_stream(w.get(), samples.data(), static_cast<int>(samples.size()), params) != 0) {
                state.SkipWithError("the final decode failed");
                return;
            }
            if (run > 0) times.push_back(since(start));
        }
        state.counters["final_decode_ms"] = median(times);
        state.counters["decoder_passes"] = steps - 2;  // less the spectrogram and the encoder run
        state.counters["stopped_by_repetition"] = lastDecodeStop(w.get()) == DecodeStop::repetition ? 1 : 0;
    }
}

// The engine's full-context encoder against whisper.cpp's own whisper_encode
// on the same model file, thread count and build, in one run. The engine's
// side goes through the bridge as a final clip whose language is detected
// (one encoder run at the full context); its time is whisper.cpp's own
// encoder timing. Each side runs on a thread of its own, as the engine's
// inference loops do. The machine's speed changes from minute to minute, so
// the two alternate, each going first every other round, and the figure is
// the median of the rounds' ratios; the first round only warms up.
void BM_EncoderParity(benchmark::State& state) {
    const auto w = openBridge(state);
    if (!w) return;
    whisper_context* reference = bench::openWhisperContext(state);
    if (!reference) return;
    const std::vector<float> samples = tone3s();
    const int count = static_cast<int>(samples.size());
    ond_whisper_clip_params params = ond_whisper_clip_default_params();
    params.detect = true;
    const auto engineEncode = [&]() -> std::optional<double> {
        std::optional<double> ms;
        std::thread inference([&] {
            const EncoderTime before = encoderTime(w.get());
            ond_whisper_prepare_stream(w.get(), samples.data(), count, params);
            const EncoderTime after = encoderTime(w.get());
            if (after.runs == before.runs + 1) ms = after.milliseconds - before.milliseconds;
        });
        inference.join();
        return ms;
    };
    const auto directEncode = [&] {
        double ms = 0;
        std::thread direct([&] {
            whisper_pcm_to_mel(reference, samples.data(), count, benchThreads());
            whisper_reset_timings(reference);
            whisper_encode(reference, 0, benchThreads());
            // whisper.cpp hands over a copy the caller frees.
            const std::unique_ptr<whisper_timings> timings(whisper_get_timings(reference));
            ms = timings->encode_ms;
        });
        direct.join();
        return ms;
    };
    for (auto _ : state) {
        std::vector<double> engineMs;
        std::vector<double> referenceMs;
        std::vector<double> ratios;
        for (int round = 0; round <= 6; ++round) {
            std::optional<double> engine;
            double direct = 0;
            if (round % 2 == 0) {
                engine = engineEncode();
                direct = directEncode();
            } else {
                direct = directEncode();
                engine = engineEncode();
            }
            if (!engine) {
                state.SkipWithError("the bridge did not run its encoder exactly once");
                break;
            }
            if (round == 0) continue;
            engineMs.push_back(*engine);
            referenceMs.push_back(direct);
            ratios.push_back(*engine / direct);
        }
        if (ratios.empty()) break;
        state.counters["engine_encode_ms"] = median(engineMs);
        state.counters["whispercpp_encode_ms"] = median(referenceMs);
        state.counters["encoder_ratio"] = median(ratios);
        state.counters["threads"] = benchThreads();
    }
    whisper_free(reference);
}

BENCHMARK(BM_StepCosts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EncoderParity)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FinalDecodeWorst)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PausedSpeechLatency)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ContinuousSpeechBacklog)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
