#include "whisper/bridge/DecodeGuard.h"

#include <algorithm>
#include <cstdint>

namespace ondine {

namespace {

constexpr long long kSampleRate = 16000;
constexpr long long kTokensPerSecond = 15;
constexpr long long kTokensBeyondRate = 10;
// A loop spans at least this many tokens and has at least this many
// occurrences of its run, whatever the run's length.
constexpr std::size_t kLoopTokens = 12;
constexpr std::size_t kLoopOccurrences = 4;

std::size_t neededOccurrences(std::size_t run) { return std::max(kLoopOccurrences, (kLoopTokens + run - 1) / run); }

}  // namespace

int finalTokenBudget(long long sampleCount) {
    const long long count = std::max(0LL, sampleCount);
    const long long rated = (count * kTokensPerSecond + kSampleRate - 1) / kSampleRate;
    return static_cast<int>(std::min(rated + kTokensBeyondRate, static_cast<long long>(INT32_MAX)));
}

std::size_t loopStart(std::span<const int> tokens) {
    const std::size_t n = tokens.size();
    for (std::size_t run = 1; run <= DecodeGuard::longestRun && run * 2 <= n; ++run) {
        const std::size_t needed = neededOccurrences(run);
        if (run * needed > n) {
            continue;
        }
        const auto last = tokens.last(run);
        std::size_t occurrences = 1;
        while (occurrences < needed) {
            const auto earlier = tokens.subspan(n - run * (occurrences + 1), run);
            if (!std::equal(earlier.begin(), earlier.end(), last.begin())) {
                break;
            }
            ++occurrences;
        }
        if (occurrences >= needed) {
            // Checked after every token, so the loop was found the moment it
            // reached the needed count: the repeats are everything after the
            // first of those occurrences.
            return n - run * (needed - 1);
        }
    }
    return 0;
}

bool DecodeGuard::mustEnd(std::span<const int> tokens) {
    if (stop_ != DecodeStop::none) {
        return true;
    }
    if (const std::size_t keep = loopStart(tokens); keep > 0) {
        stop_ = DecodeStop::repetition;
        kept_ = keep;
        return true;
    }
    if (budget_ > 0 && tokens.size() >= static_cast<std::size_t>(budget_)) {
        stop_ = DecodeStop::budget;
        kept_ = tokens.size();
        return true;
    }
    return false;
}

std::size_t DecodeGuard::keptTokens(std::size_t decoded) const {
    return stop_ == DecodeStop::repetition ? std::min(kept_, decoded) : decoded;
}

}  // namespace ondine
