#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledger/CaptionLedger.h"

namespace ondine {
namespace {

constexpr CaptionLanguage kSpanish = CaptionLanguage::spanish;
constexpr CaptionLanguage kEnglish = CaptionLanguage::english;
constexpr std::size_t kBatch = 256;

// Ordinary phrases of a few words, different for every seed.
std::string phrase(std::uint32_t seed) {
    static const char* const words[] = {"vamos", "a",      "ver",     "si",     "mañana", "podemos", "hablar",
                                        "del",   "jardín", "y",       "del",    "presupuesto", "antes", "de",
                                        "que",   "empiece", "el",     "verano", "otra",   "vez"};
    std::string text;
    for (int i = 0; i < 9; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (!text.empty()) text += ' ';
        text += words[(seed >> 16) % std::size(words)];
    }
    return text;
}

double threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A conversation with a given number of history lines, each a finished
// phrase as the controller hands it over: its own utterance, an audio range
// after the previous one, a speaker and a translation.
class Conversation {
public:
    explicit Conversation(std::size_t historySize) {
        for (std::uint32_t i = 0; i < 64; ++i) texts_.push_back(phrase(i));
        while (ledger_.history().size() < historySize) addFinishedLine();
        addFinishedLine();  // the current line the first measured call archives
        baseline_ = ledger_;
        baselineClock_ = clock_;
    }

    // CPU time of `count` final results that each start a new utterance and
    // so archive the line before them.
    double receiveFinals(std::size_t count) {
        const double start = threadCpuNanoseconds();
        for (std::size_t i = 0; i < count; ++i) {
            auto line = ledger_.receive(texts_[calls_++ % texts_.size()], true, kSpanish, kEnglish,
                                        {.audioRange = CaptionLedger::AudioRange{clock_, clock_ + 2'000},
                                         .utteranceID = Uuid::random()});
            benchmark::DoNotOptimize(line);
            clock_ += 2'000;
        }
        return threadCpuNanoseconds() - start;
    }

    // Back to the history the conversation began with.
    void restore() {
        ledger_ = baseline_;
        clock_ = baselineClock_;
    }
    std::size_t historySize() const { return ledger_.history().size(); }

private:
    void addFinishedLine() {
        const Uuid id = Uuid::random();
        const std::string& text = texts_[calls_++ % texts_.size()];
        ledger_.receive(text, true, kSpanish, kEnglish,
                        {.audioRange = CaptionLedger::AudioRange{clock_, clock_ + 2'000}, .utteranceID = id});
        ledger_.assignDetectedSpeaker(1 + static_cast<int>(calls_ % 3), id);
        ledger_.apply("Let us see whether we can talk tomorrow", text, id, false);
        clock_ += 2'000;
    }

    std::vector<std::string> texts_;
    CaptionLedger ledger_{[] { return 0.0; }};
    CaptionLedger baseline_{[] { return 0.0; }};
    std::int64_t clock_ = 0;
    std::int64_t baselineClock_ = 0;
    std::size_t calls_ = 0;
};

// Receiving a final result that archives the previous line, with 100 and
// with 9,999 history lines. At 9,999 every call also drops the oldest line
// (and every 1,024th compacts the storage), so the history stays at the
// limit; the small one is restored after each batch so it stays small. The
// two alternate batch by batch, so a shared machine's changing load and the
// caches treat both alike; each reports its own CPU time per call.
void BM_ReceiveFinal(benchmark::State& state) {
    Conversation small(100);
    Conversation full(CaptionLedger::kHistoryLimit);
    double smallNs = 0;
    double fullNs = 0;
    for (auto _ : state) {
        smallNs += small.receiveFinals(kBatch);
        fullNs += full.receiveFinals(kBatch);
        small.restore();
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["receive_ns_100"] = smallNs / calls;
    state.counters["receive_ns_9999"] = fullNs / calls;
    state.counters["history_9999"] = static_cast<double>(full.historySize());
}
BENCHMARK(BM_ReceiveFinal)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace ondine
