#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledger/CaptionLine.h"
#include "ui/FloatingCaptionFlow.h"
#include "ui/LineBreakTypesetter.h"
#include "ui/TrackedCaptionText.h"

namespace ondine {
namespace {

// A rough proportional font: narrow punctuation and letters, wide ideographs.
LineBreakTypesetter::Measure proportional(double fontSize) {
    return [fontSize](std::u16string_view run) {
        double em = 0;
        for (char16_t unit : run) {
            if (unit >= 0x2E80) em += 1.0;
            else if (unit == u' ' || unit == u'i' || unit == u'l' || unit == u'.' || unit == u',') em += 0.28;
            else em += 0.55;
        }
        return em * fontSize;
    };
}

// About 150 characters of ordinary words, different for every seed.
std::string sentence(std::uint32_t seed) {
    static const char* const words[] = {"we",      "should", "probably", "meet",   "again",  "next",
                                        "week",    "to",     "talk",     "about",  "the",    "garden",
                                        "budget",  "and",    "whether",  "anyone", "has",    "time",
                                        "for",     "it",     "before",   "summer", "really", "starts"};
    std::string text;
    while (text.size() < 150) {
        seed = seed * 1664525u + 1013904223u;
        if (!text.empty()) text += ' ';
        text += words[(seed >> 16) % std::size(words)];
    }
    return text + ".";
}

void BM_FlowRebuild(benchmark::State& state) {
    // Twelve lines of history and the current line, one speaker, no pauses:
    // the most the flow ever looks at.
    std::vector<CaptionLine> lines;
    for (std::uint32_t i = 0; i < 13; ++i) {
        CaptionLine line;
        line.id = Uuid::random();
        line.original = sentence(i);
        line.translated = sentence(i + 100);
        line.spokenLabel = "English";
        line.targetLabel = "Spanish";
        line.startMilliseconds = i * 4000;
        line.endMilliseconds = i * 4000 + 3500;
        lines.push_back(line);
    }
    const std::optional<CaptionLine> current = lines.back();
    lines.pop_back();
    const double width = 852;  // a 900-point panel less its insets
    std::size_t rows = 0;
    for (auto _ : state) {
        const FloatingCaptionFlow flow(lines, current);
        const LineBreakTypesetter sourceFont(proportional(21));
        const LineBreakTypesetter translationFont(proportional(26));
        const auto sourceRows =
            flow.source().rows(flow.source().text(), sourceFont, width, TrackedCaptionText::markerWidth(21));
        const auto translationRows = flow.translation().rows(flow.translation().text(), translationFont, width,
                                                             TrackedCaptionText::markerWidth(26));
        rows = sourceRows.size() + translationRows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FlowRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondine
