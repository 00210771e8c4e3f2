#pragma once

// When a whisper decode must end before the model says so. Whisper can fall
// into a loop (one word or phrase again and again, often after a long pause or
// on music and noise) and then decodes up to its length limit: a wrong caption
// that holds the inference thread for seconds while later phrases wait. Two
// rules end such a decode:
//
// - A token budget: a final clip gets 15 tokens per second of audio (rounded
//   up) plus 10, well above any real speech rate, so that fast speech and
//   scripts with many tokens per second are never cut. Partial clips keep
//   their own smaller budget (see planClip).
// - A repetition rule: the decode ends as soon as its newest tokens are one
//   run of 1 to 16 tokens repeated back to back often enough: 12 times for a
//   single token, 6 times for a run of 2, and 4 times for longer runs (in
//   tokens: max(4, ceil(12 / run length)) occurrences). The repeats are
//   dropped and one occurrence of the run is kept. "No, no, no" (a run of two
//   tokens three times) stays whole.
//
// Only text tokens count; the caller leaves out special and timestamp tokens.
// Kept apart from whisper.cpp so the rules can be checked on scripted token
// streams.

#include <cstddef>
#include <span>

namespace ondine {

// The token budget of a final clip of `sampleCount` 16 kHz samples.
int finalTokenBudget(long long sampleCount);

// Why a decode ended early.
enum class DecodeStop {
    none,        // the model ended it, or it is still running
    budget,      // it reached its token budget
    repetition,  // its newest tokens repeated an earlier run
};

// Follows one decode token by token. Ask mustEnd with the text tokens decoded
// so far before each new token is chosen; once it says yes, the next token
// must be the end of the text, and keptTokens says how many of the decoded
// tokens make the caption.
class DecodeGuard {
public:
    static constexpr std::size_t longestRun = 16;

    // budget: the most text tokens the decode may produce; 0 = no budget.
    explicit DecodeGuard(int budget = 0) : budget_(budget) {}

    bool mustEnd(std::span<const int> tokens);

    DecodeStop stop() const { return stop_; }

    // Of the tokens given to the last mustEnd, how many the text keeps: all of
    // them unless a repetition was found, then the tokens before the repeats.
    std::size_t keptTokens(std::size_t decoded) const;

private:
    int budget_;
    DecodeStop stop_ = DecodeStop::none;
    std::size_t kept_ = 0;
};

// Where the repeats at the end of `tokens` begin when they form a loop by the
// rule above: the count of tokens to keep; 0 when there is no loop.
std::size_t loopStart(std::span<const int> tokens);

}  // namespace ondine
