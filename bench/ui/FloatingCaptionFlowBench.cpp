/*
 * Times a full rebuild of the floating caption flow: each iteration builds a FloatingCaptionFlow
 * from the same bench lines, then breaks its source text at 21 points and its translation at 26
 * points into rows of a fixed width, using a rough proportional measure. The rows counter reports
 * how many rows both texts took in the last iteration.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FloatingFlowLines.h"
#include "ledger/CaptionLine.h"
#include "ui/FloatingCaptionFlow.h"
#include "ui/LineBreakTypesetter.h"
#include "ui/TrackedCaptionText.h"

namespace ondine {
namespace {

// A rough proportional font: narrow punctuation and letters, wide ideographs.
LineBreakTypesetter::Measure proportional(double fontSize) {
    // Each UTF-16 unit adds to an em count, which is scaled by the font size at the end: "Hi."
    // gives 0.55 + 0.28 + 0.28 = 1.11 em, or 23.31 points at size 21.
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


void BM_FlowRebuild(benchmark::State& state) {
    const auto [lines, current] = bench::floatingFlowLines();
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
