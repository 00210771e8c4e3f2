/*
 * Tests the pure rules of the whisper bridge, one function per test, as tables of inputs and
 * expected results run through `SCOPED_TRACE` so a failing row names itself. The rules cover the
 * encoder size cut-off, audio context and token budget per clip, when a detected language is
 * trusted or replaced by the target, which prefix of a running decode may be published, and the
 * confidence of a draft. The functions share no state, so the tests can run in any order.
 */
#include "whisper/bridge/BridgeRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondine {
namespace {

// Model context passed to `planClip`; the sized contexts below are clamped to it, as in the 30 s
// large final that gives 1500.
constexpr int kModelContext = 1500;
// Passed as the special-token bound: the tests expect ids equal to it or above it to be ignored
// for text and confidence.
constexpr int kEndOfText = 50257;

TEST(BridgeRulesTest, LargeEncoderStartsAt24Layers) {
    EXPECT_FALSE(isLargeEncoder(23));
    EXPECT_TRUE(isLargeEncoder(24));
    EXPECT_TRUE(isLargeEncoder(32));
}

TEST(BridgeRulesTest, ClipPlans) {
    struct Case {
        long long samples;
        bool finalClip;
        bool large;
        ClipPlan expected;
    };
    // sized = clip length in 20 ms positions + 100, rounded up to 32.
    const Case cases[] = {
        // Final clips of small models: full context, 15 tokens a second rounded up + 10.
        {48000, true, false, {0, 55}},
        {48001, true, false, {0, 56}},
        {480000, true, false, {0, 460}},
        // Final clips of large models: sized, at least 512, the same budget.
        {48000, true, true, {512, 55}},
        {160000, true, true, {608, 160}},   // 500 + 100 -> 608
        {480000, true, true, {1500, 460}},  // 1500 + 100 clamps to the model
        // Partial clips: sized, at least 256 (384 when large), budget count/2000 rounded up + 5.
        {16000, false, false, {256, 13}}, // 50 + 100 -> 160, raised to 256
        {48000, false, false, {256, 29}}, // 150 + 100 -> 256
        {49920, false, false, {256, 30}}, // 156 + 100 -> 256
        {49921, false, false, {288, 30}}, // 157 + 100 -> 288
        {64000, false, false, {320, 37}}, // 200 + 100 -> 320
        {64000, false, true, {384, 37}},
        {96000, false, true, {416, 53}},  // 300 + 100 -> 416
        {640000, false, false, {1500, 325}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, final " << c.finalClip << ", large " << c.large);
        EXPECT_EQ(planClip(c.samples, c.finalClip, c.large, kModelContext), c.expected);
    }
}

TEST(BridgeRulesTest, ClipPlanNeverExceedsASmallModelContext) {
    // The 256 minimum for a partial does not lift the context above the model's own limit of 200.
    EXPECT_EQ(planClip(48000, false, false, 200).audioContext, 200);
}

TEST(BridgeRulesTest, DetectedLanguageAcceptance) {
    struct Case {
        long long samples;
        bool finalClip;
        float probability;
        bool accepted;
    };
    // 1.5 s is 24000 samples and 2.4 s is 38400; each boundary belongs to the stricter side.
    const Case cases[] = {
        {24000, false, 0.45f, false}, // 1.5 s needs 0.5
        {24000, false, 0.5f, true},
        {24001, false, 0.45f, true},  // above 1.5 s, 0.3 will do
        {32000, false, 0.3f, true},
        {32000, false, 0.29f, false},
        {38400, false, 0.29f, false},
        {38401, false, 0.01f, true},  // above 2.4 s, always
        {16000, true, 0.01f, true},   // final clips, always
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, p " << c.probability);
        EXPECT_EQ(acceptsDetectedLanguage(c.samples, c.finalClip, c.probability), c.accepted);
    }
}

TEST(BridgeRulesTest, SwitchToTargetNeedsClearEvidence) {
    struct Case {
        float target;
        float language;
        bool switches;
    };
    // The target must beat 1.25 times the detected language's probability and must also reach a
    // floor between 0.34 and 0.35 on its own.
    const Case cases[] = {
        {0.6f, 0.4f, true},   // 0.6 > 1.25 * 0.4
        {0.6f, 0.5f, false},  // 0.6 is not above 0.625
        {0.35f, 0.0f, true},
        {0.34f, 0.0f, false}, // too weak on its own
        {0.5f, 0.41f, false}, // needs 0.5125
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "target " << c.target << ", language " << c.language);
        EXPECT_EQ(speaksTarget(c.target, c.language), c.switches);
    }
}

// Every piece gets id 100, below `kEndOfText`, so each one counts as text and toward the mean.
std::vector<DecodedToken> tokens(std::initializer_list<std::pair<const char *, float>> pieces) {
    std::vector<DecodedToken> out;
    for (const auto &[text, p] : pieces) {
        out.push_back({100, text, p});
    }
    return out;
}

TEST(BridgeRulesTest, PublishesOnlyWholeConfidentGrowingPrefixes) {
    struct Case {
        const char *what;
        std::vector<DecodedToken> tokens;
        std::size_t published;
        std::optional<std::string> expected;
    };
    // `published` is a character count: " one two" is 8 characters, so a published length of 8
    // blocks it and 4 lets it through. The cube root of 0.9 × 0.1 × 0.9 = 0.081 is about 0.43.
    const Case cases[] = {
        {"nothing generated", {}, 0, std::nullopt},
        {"a single word has no end yet", tokens({{" Hello", 0.9f}}), 0, std::nullopt},
        {"cut after the last whole word", tokens({{" Hello", 0.9f}, {" wor", 0.9f}, {"ld", 0.9f}}), 0,
         " Hello"},
        {"all words but the running one", tokens({{" one", 0.9f}, {" two", 0.9f}, {" thr", 0.9f}}), 0,
         " one two"},
        {"no longer than what was published", tokens({{" one", 0.9f}, {" two", 0.9f}, {" th", 0.9f}}), 8,
         std::nullopt},
        {"longer than what was published", tokens({{" one", 0.9f}, {" two", 0.9f}, {" th", 0.9f}}), 4,
         " one two"},
        {"tabs and line feeds end words too", tokens({{" one\ttwo", 0.9f}, {"\nthree", 0.9f}}), 0,
         " one\ttwo"},
        // geometric mean of 0.9, 0.1, 0.9 is 0.43 < 0.48
        {"uncertain running text", tokens({{" one", 0.9f}, {" two", 0.1f}, {" x", 0.9f}}), 0, std::nullopt},
        // geometric mean of 0.9, 0.3 is 0.52
        {"confident enough", tokens({{" one", 0.9f}, {" two", 0.3f}}), 0, " one"},
        {"zero probabilities are floored, not infinite", tokens({{" one", 0.0f}, {" two", 1.0f}}), 0,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(publishablePrefix(c.tokens, kEndOfText, c.published), c.expected);
    }
}

TEST(BridgeRulesTest, SpecialTokensNeitherPublishNorCount) {
    // The start token is above the bound and the 0.0001 token well above it; only the two ids
    // below it take part.
    std::vector<DecodedToken> withSpecials = {
        {kEndOfText + 1, "[_SOT_]", 1.0f},
        {101, " one", 0.9f},
        {kEndOfText + 400, "[_TT_3]", 0.0001f}, // would sink the mean if it counted
        {102, " two", 0.9f},
    };
    EXPECT_EQ(publishablePrefix(withSpecials, kEndOfText, 0), " one");

    // An id equal to the bound is special too, so its text is never published, spaces or not.
    const std::vector<DecodedToken> onlySpecials = {{kEndOfText, " x y", 1.0f}};
    EXPECT_EQ(publishablePrefix(onlySpecials, kEndOfText, 0), std::nullopt);
}

TEST(BridgeRulesTest, DraftConfidence) {
    const auto segment = [](std::initializer_list<float> probabilities, int firstId = 10) {
        // Ids count up from `firstId`, so passing `kEndOfText` makes every token in the segment
        // special; the text is left empty because only the probabilities matter here.
        std::vector<DecodedToken> out;
        for (float p : probabilities) {
            out.push_back({firstId++, {}, p});
        }
        return out;
    };
    struct Case {
        const char *what;
        bool textEmpty;
        int maxTokens;
        std::vector<std::vector<DecodedToken>> segments;
        float expected;
    };
    // A `maxTokens` of 0 marks a final decode and gives 0. Generating as many tokens as the budget
    // also gives 0. The floor case is sqrt(1e-5 × 1) ≈ 0.00316228.
    const Case cases[] = {
        {"geometric mean over all segments", false, 10, {segment({0.5f, 0.5f}), segment({0.5f})}, 0.5f},
        {"mixed", false, 10, {segment({0.25f, 1.0f})}, 0.5f},
        {"final decode", false, 0, {segment({0.9f})}, 0.0f},
        {"empty text", true, 10, {segment({0.9f})}, 0.0f},
        {"no segments", false, 10, {}, 0.0f},
        {"only special tokens", false, 10, {segment({0.9f}, kEndOfText)}, 0.0f},
        {"ran into the budget", false, 3, {segment({0.9f, 0.9f, 0.9f})}, 0.0f},
        {"one short of the budget", false, 4, {segment({0.9f, 0.9f, 0.9f})}, 0.9f},
        {"floored at 1e-5", false, 10, {segment({0.0f, 1.0f})}, 0.00316228f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Results are float geometric means, so they are compared within 1e-5 rather than exactly.
        EXPECT_NEAR(draftConfidence(c.textEmpty, c.maxTokens, c.segments, kEndOfText), c.expected, 1e-5);
    }
}

} // namespace
} // namespace ondine
