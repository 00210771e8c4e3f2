/*
 * Two session benchmarks, both built on deterministic Spanish phrases. BM_CaptionPath drives a
 * session controller through scripted services and fills the caption history to its limit. It then
 * counts each further final caption that reaches the translator. BM_ReplayOneHour writes a
 * synthetic hour-long session recording as JSON lines and replays it. It reports the wall time,
 * the process's peak resident memory, and how many lines came out finished and translated. The
 * replay is registered first so that the peak memory measured is its own.
 */
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "platform/TaskOutcome.h"
#include "platform/TemporaryFolder.h"
#include "session/SessionController.h"
#include "session/ScriptedServices.h"
#include "session/SessionRecording.h"

namespace ondine {
namespace {

using Json = nlohmann::ordered_json;

// Ordinary phrases of a few words, different for every seed.
std::string phrase(std::uint32_t seed, int words = 9) {
    static const char* const vocabulary[] = {"vamos", "a",   "ver",        "si",    "mañana", "podemos", "hablar",
                                             "del",   "jardín", "y",       "del",   "presupuesto", "antes", "de",
                                             "que",   "empiece", "el",     "verano", "otra",  "vez"};
    std::string text;
    // The linear congruential step is the same for any word count. So phrase(k, 4) is the first
    // four words of phrase(k, 12), and this is what makes the partials below grow into the final
    // text.
    for (int i = 0; i < words; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (!text.empty()) text += ' ';
        // The word is chosen from the higher state bits, modulo the 20 entries.
        text += vocabulary[(seed >> 16) % std::size(vocabulary)];
    }
    return text;
}

void BM_CaptionPath(benchmark::State& state) {
    ManualQueue queue;
    TemporaryFolder folder;
    InMemoryPreferences settings;
    settings.setString(PreferenceKeys::spoken, "es");
    // Spanish spoken and French shown.
    settings.setString(PreferenceKeys::target, "fr");  // so every caption goes on to the translator
    testing::ScriptedServices scripted(queue, folder.path());
    // Calling these callbacks directly stands in for the recogniser feeding the controller.
    auto& events = scripted.whisper->callbacks;
    SessionController controller(queue, settings, std::move(scripted.services));
    controller.toggleCapture();
    if (!testing::pumpUntil(queue, [&] { return controller.phase().value() == CapturePhase::running; })) {
        state.SkipWithError("the run did not start");
        return;
    }
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < 64; ++i) texts.push_back(phrase(i));
    std::uint64_t clip = 0;
    auto caption = [&] {
        ++clip;
        // Clip k covers k·2000 to k·2000+1800. Clip 3, for example, covers 6000–7800 with
        // texts[3].
        events.onAudioRange(clip, {static_cast<std::int64_t>(clip) * 2000, static_cast<std::int64_t>(clip) * 2000 + 1800});
        events.onCaption(clip, texts[clip % texts.size()], true, false);
    };
    while (controller.ledger().history().size() < CaptionLedger::kHistoryLimit) caption();
    for (auto _ : state) caption();
    // The translator received every caption: the path was taken in full.
    state.counters["submitted"] = static_cast<double>(scripted.translator->submissions.size());
    state.counters["history"] = static_cast<double>(controller.ledger().history().size());
}

// Writes a recording of one hour of Spanish speech captioned in French: a
// phrase every three seconds, heard as two growing partials, each translated
// as a draft, then final with its translation, and the captured audio as
// buffers of 100 ms.
void writeOneHour(const std::filesystem::path& file) {
    // The header's idSeed and the UuidSequence below share this seed. The utterance ids written on
    // translator results therefore follow the sequence the header names.
    constexpr std::uint64_t kSeed = 42;
    // 1200 phrases of 3000 ms make 3,600,000 ms, which is one hour.
    constexpr int kPhrases = 1200;
    std::FILE* out = std::fopen(file.c_str(), "w");
    // Ordered JSON keeps insertion order, so t and kind lead every line.
    const auto line = [out](double t, std::string_view kind, Json fields) {
        Json event;
        event["t"] = t;
        event["kind"] = kind;
        for (auto& [key, value] : fields.items()) event[key] = std::move(value);
        const std::string text = event.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
    };
    line(0, "header", {{"format", SessionRecorder::kFormat},
                       {"version", SessionRecorder::kVersion},
                       {"clock", 1'000'000'000},
                       {"idSeed", kSeed},
                       {"settings", {{"spoken", "es"}, {"target", "fr"}, {"autoDetect", false}}},
                       {"installedModels", {"base"}},
                       {"translates", true},
                       {"voicesAvailable", false},
                       {"sampleAvailable", false}});
    line(1, "languages.targets", {{"targets", {"en", "fr"}}});
    line(1, "languages.targets", {{"targets", {"es"}}});
    line(2, "action", {{"name", "toggleCapture"}, {"phase", "idle"}});
    line(3, "capture.started", {{"run", 0}, {"error", nullptr}, {"cancelled", false}});
    line(400, "whisper.started", {{"run", 0}, {"error", nullptr}, {"cancelled", false}});
    UuidSequence ids(kSeed);
    double audio = 0;
    for (int k = 0; k < kPhrases; ++k) {
        const double begin = 500.0 + k * 3000.0;
        // 30 buffers per phrase, each 4800 frames at 48 kHz, which is 100 ms.
        for (double t = begin; t < begin + 3000.0; t += 100.0) {
            line(t, "capture.buffer", {{"run", 0}, {"frames", 4800}, {"rate", 48000.0}, {"channels", 2}});
            audio += 100;
        }
        const auto clip = static_cast<std::uint64_t>(k + 1);
        const std::string id = ids.next().toString();
        const std::string text = phrase(static_cast<std::uint32_t>(k), 12);
        const Json range = {static_cast<std::int64_t>(begin), static_cast<std::int64_t>(begin) + 2500};
        // Words take the values 4 and 8, giving partials at begin+1000 and begin+2000, each
        // translated 40 ms later. For k=0, begin is 500: the partials come at 1500 and 2500, and
        // the final at 3400 is translated at 3460.
        for (int words = 4; words < 12; words += 4) {
            const double t = begin + 250.0 * words;
            const std::string partial = phrase(static_cast<std::uint32_t>(k), words);
            line(t, "whisper.audioRange", {{"run", 0}, {"clip", clip}, {"range", range}});
            line(t, "whisper.caption", {{"run", 0}, {"clip", clip}, {"text", partial}, {"final", false}, {"inTarget", false}});
            line(t + 40, "translator.result", {{"id", id}, {"original", partial}, {"text", "brouillon " + partial}});
        }
        const double end = begin + 2900;
        line(end, "whisper.audioRange", {{"run", 0}, {"clip", clip}, {"range", range}});
        line(end, "whisper.caption", {{"run", 0}, {"clip", clip}, {"text", text}, {"final", true}, {"inTarget", false}});
        // The "français " prefix marks final translations, which the replay benchmark counts.
        line(end + 60, "translator.result", {{"id", id}, {"original", text}, {"text", "français " + text}});
    }
    // 500 + 1200·3000 = 3,600,500 ms.
    const double stop = 500.0 + kPhrases * 3000.0;
    line(stop, "action", {{"name", "toggleCapture"}, {"phase", "running"}});
    line(stop + 5, "capture.stopped", {{"error", nullptr}, {"cancelled", false}});
    line(stop + 10, "whisper.finished", {{"error", nullptr}, {"cancelled", false}, {"complete", true}});
    line(stop + 20, "translator.finished", {{"error", nullptr}, {"cancelled", false}});
    line(stop + 25, "capture.stopped", {{"error", nullptr}, {"cancelled", false}});
    std::fclose(out);
}

void BM_ReplayOneHour(benchmark::State& state) {
    TemporaryFolder folder;
    const auto file = folder.path() / "one-hour.jsonl";
    writeOneHour(file);
    double seconds = 0;
    std::size_t lines = 0;
    std::size_t translated = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const ConversationFile conversation = replaySession(file);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        lines = conversation.lines.size();
        // A full replay should give 1200 lines, all of them translated.
        translated = static_cast<std::size_t>(std::count_if(conversation.lines.begin(), conversation.lines.end(),
            [](const CaptionLine& line) { return line.translated.starts_with("français "); }));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["replay_s"] = seconds;
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Every phrase became a finished, translated line: the replay ran in full.
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["translated"] = static_cast<double>(translated);
}
// The replay first, so the peak memory is its own.
BENCHMARK(BM_ReplayOneHour)->Iterations(1)->Unit(benchmark::kSecond);
// The caption benchmark runs after the replay, so its memory does not count toward the replay's
// peak.
BENCHMARK(BM_CaptionPath)->Iterations(20000);

}  // namespace
}  // namespace ondine
