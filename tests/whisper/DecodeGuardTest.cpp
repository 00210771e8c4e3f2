#include "whisper/bridge/DecodeGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondine {
namespace {

using Tokens = std::vector<int>;

Tokens operator+(Tokens a, const Tokens &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Tokens repeated(const Tokens &run, int times) {
    Tokens out;
    for (int i = 0; i < times; ++i) out = out + run;
    return out;
}

// Distinct tokens from `first` on, like speech that does not repeat itself.
Tokens speech(int count, int first = 1000) {
    Tokens out;
    for (int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

struct Outcome {
    DecodeStop stop;
    Tokens text;
};

// Decodes a scripted stream as the bridge's loop does: the guard is asked
// before every token is chosen, the end of the text included, and the text
// keeps what it says.
Outcome decode(const Tokens &stream, int budget) {
    DecodeGuard guard(budget);
    Tokens decoded;
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        if (guard.mustEnd(decoded)) break;
        if (i < stream.size()) decoded.push_back(stream[i]);
    }
    decoded.resize(guard.keptTokens(decoded.size()));
    return {guard.stop(), decoded};
}

TEST(DecodeGuardTest, FinalBudgetIsFifteenTokensASecondPlusTen) {
    EXPECT_EQ(finalTokenBudget(0), 10);
    EXPECT_EQ(finalTokenBudget(1), 11);          // any part of a second counts
    EXPECT_EQ(finalTokenBudget(16000), 25);
    EXPECT_EQ(finalTokenBudget(48000), 55);      // a 3 s final
    EXPECT_EQ(finalTokenBudget(480000), 460);    // 30 s
    EXPECT_EQ(finalTokenBudget(-5), 10);
}

TEST(DecodeGuardTest, ScriptedStreams) {
    // "No, no, no." and "ha ha ha ha ha": real repetitions said once.
    const int no = 10, comma = 11, lowerNo = 12, stop = 13, ha = 14;
    const Tokens noNoNo = Tokens{no, comma} + repeated({lowerNo, comma}, 2) + Tokens{lowerNo, stop};
    struct Case {
        std::string name;
        Tokens stream;
        int budget;
        DecodeStop stop;
        Tokens text;
    };
    const Case cases[] = {
        // 3 s of fast speech (13 tokens a second) is kept whole, and so is
        // speech filling the budget (only the end of the text may follow it).
        {"real speech", speech(39), 55, DecodeStop::none, speech(39)},
        {"speech filling the budget", speech(55), 55, DecodeStop::budget, speech(55)},
        {"speech over the budget", speech(80), 55, DecodeStop::budget, speech(55)},
        {"no budget", speech(300), 0, DecodeStop::none, speech(300)},
        {"no, no, no", speech(5) + noNoNo + speech(5, 2000), 55, DecodeStop::none,
         speech(5) + noNoNo + speech(5, 2000)},
        {"laughter", repeated({ha}, 5) + speech(3), 55, DecodeStop::none, repeated({ha}, 5) + speech(3)},
        {"a word five times", speech(4) + repeated({20, 21}, 5) + speech(4, 2000), 55, DecodeStop::none,
         speech(4) + repeated({20, 21}, 5) + speech(4, 2000)},
        {"a phrase three times", repeated(speech(6, 3000), 3) + speech(2), 55, DecodeStop::none,
         repeated(speech(6, 3000), 3) + speech(2)},
        // Loops: the repeats are dropped, one occurrence stays.
        {"one token looping", speech(5) + repeated({30}, 200), 460, DecodeStop::repetition, speech(5) + Tokens{30}},
        {"a two-token word looping", speech(5) + repeated({31, 32}, 200), 460, DecodeStop::repetition,
         speech(5) + Tokens{31, 32}},
        {"a phrase looping", speech(5) + repeated(speech(7, 4000), 50), 460, DecodeStop::repetition,
         speech(5) + speech(7, 4000)},
        {"a loop from the start", repeated({33, 34, 35}, 100), 460, DecodeStop::repetition, Tokens{33, 34, 35}},
        // A run longer than 16 tokens is not taken for a loop; the budget ends it.
        {"a long run looping", repeated(speech(17, 5000), 10), 55, DecodeStop::budget,
         repeated(speech(17, 5000), 3) + speech(4, 5000)},
        // A budget smaller than the loop's threshold ends it first.
        {"a loop over a small budget", repeated({36}, 100), 8, DecodeStop::budget, repeated({36}, 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = decode(c.stream, c.budget);
        EXPECT_EQ(outcome.stop, c.stop);
        EXPECT_EQ(outcome.text, c.text);
    }
}

TEST(DecodeGuardTest, LoopsAreFoundAsSoonAsTheyReachTheirCount) {
    // Twelve times for a single token, six for a run of two, four for longer runs.
    EXPECT_EQ(loopStart(repeated({1}, 11)), 0u);
    EXPECT_EQ(loopStart(Tokens{9} + repeated({1}, 12)), 2u);
    EXPECT_EQ(loopStart(repeated({1, 2}, 5)), 0u);
    EXPECT_EQ(loopStart(repeated({1, 2}, 6)), 2u);
    EXPECT_EQ(loopStart(repeated({1, 2, 3}, 3)), 0u);
    EXPECT_EQ(loopStart(repeated({1, 2, 3}, 4)), 3u);
    EXPECT_EQ(loopStart(repeated(speech(16), 4)), 16u);
    EXPECT_EQ(loopStart(Tokens{}), 0u);
}

TEST(DecodeGuardTest, OnceEndedStaysEnded) {
    DecodeGuard guard(3);
    EXPECT_FALSE(guard.mustEnd(Tokens{1, 2}));
    EXPECT_TRUE(guard.mustEnd(Tokens{1, 2, 3}));
    EXPECT_TRUE(guard.mustEnd(Tokens{1, 2, 3}));
    EXPECT_EQ(guard.stop(), DecodeStop::budget);
    EXPECT_EQ(guard.keptTokens(3), 3u);
}

}  // namespace
}  // namespace ondine
