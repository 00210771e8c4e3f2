#pragma once

// The conversation the floating-flow benchmarks break into rows: twelve lines
// of history and the current line, about 150 characters each, one speaker, no
// pauses — the most the flow ever looks at.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ledger/CaptionLine.h"

namespace ondine::bench {

// About 150 characters of ordinary words, different for every seed.
inline std::string sentence(std::uint32_t seed) {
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

struct FloatingFlowLines {
    std::vector<CaptionLine> history;
    std::optional<CaptionLine> current;
};

inline FloatingFlowLines floatingFlowLines() {
    FloatingFlowLines lines;
    for (std::uint32_t i = 0; i < 13; ++i) {
        CaptionLine line;
        line.id = Uuid::random();
        line.original = sentence(i);
        line.translated = sentence(i + 100);
        line.spokenLabel = "English";
        line.targetLabel = "Spanish";
        line.startMilliseconds = i * 4000;
        line.endMilliseconds = i * 4000 + 3500;
        lines.history.push_back(line);
    }
    lines.current = lines.history.back();
    lines.history.pop_back();
    return lines;
}

}  // namespace ondine::bench
