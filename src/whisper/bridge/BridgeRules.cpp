/*
 * Pure rules around whisper decoding: the audio context and token budget a clip gets, when a
 * detected language is trusted, and how confident the decoded tokens are. Confidence is the
 * geometric mean of text-token probabilities, each floored at 1e-5.
 */
#include "whisper/bridge/BridgeRules.h"

#include "whisper/bridge/DecodeGuard.h"

#include <algorithm>
#include <cmath>

namespace ondine {

namespace {

constexpr int kLargeEncoderLayers = 24;
constexpr double kProbabilityFloor = 1e-5;
constexpr double kPublishConfidence = 0.48;

// The floor keeps a zero probability from giving minus infinity; it counts as log 1e-5, about
// -11.5.
double floorLog(float probability) { return std::log(std::max(static_cast<double>(probability), kProbabilityFloor)); }

}  // namespace

bool isLargeEncoder(int audioLayers) { return audioLayers >= kLargeEncoderLayers; }

ClipPlan planClip(long long sampleCount, bool finalClip, bool large, int modelContext) {
    const long long count = std::max(0LL, sampleCount);
    if (finalClip && !large) {
        return {0, finalTokenBudget(count)};
    }
    // 320 samples per encoder position; +131 then rounding down to 32 is the
    // length plus 100 positions rounded up to a multiple of 32.
    const long long sized = ((count + 319) / 320 + 131) / 32 * 32;
    const long long floorContext = finalClip ? 512 : (large ? 384 : 256);
    const long long context = std::min(std::max(sized, floorContext), static_cast<long long>(modelContext));
    ClipPlan plan;
    plan.audioContext = static_cast<int>(std::max(0LL, context));
    plan.maxTokens =
        finalClip ? finalTokenBudget(count) : static_cast<int>(std::min((count + 1999) / 2000 + 5, 1LL << 30));
    return plan;
}

bool acceptsDetectedLanguage(long long sampleCount, bool finalClip, float probability) {
    // Above 38,400 samples, or for any final clip, the detected language is accepted without a
    // probability check.
    if (sampleCount > 38400 || finalClip) {
        return true;
    }
    const float needed = sampleCount <= 24000 ? 0.5f : 0.3f;
    return probability >= needed;
}

bool speaksTarget(float targetProbability, float languageProbability) {
    // The target must reach 0.35 and beat the detected language by a quarter: 0.4 against 0.3
    // passes, but 0.4 against 0.33 does not.
    return targetProbability >= 0.35f && targetProbability > 1.25f * languageProbability;
}

std::optional<std::string> publishablePrefix(std::span<const DecodedToken> tokens, int endOfText,
                                             std::size_t published) {
    std::string text;
    double logSum = 0.0;
    std::size_t counted = 0;
    for (const DecodedToken& token : tokens) {
        // Ids from endOfText upward are neither published nor scored.
        if (token.id >= endOfText) {
            continue;
        }
        text.append(token.text);
        logSum += floorLog(token.probability);
        ++counted;
    }
    if (counted == 0 || std::exp(logSum / static_cast<double>(counted)) < kPublishConfidence) {
        return std::nullopt;
    }
    const std::size_t cut = text.find_last_of(" \t\n");
    // Ending at the last whitespace holds back a word that may be unfinished, and nothing is
    // offered unless it reaches past the published length.
    if (cut == std::string::npos || cut <= published) {
        return std::nullopt;
    }
    text.resize(cut);
    return text;
}

float draftConfidence(bool textEmpty, int maxTokens, const std::vector<std::vector<DecodedToken>>& segments,
                      int endOfText) {
    if (textEmpty || maxTokens <= 0 || segments.empty()) {
        return 0.0f;
    }
    double logSum = 0.0;
    long long counted = 0;
    for (const auto& segment : segments) {
        for (const DecodedToken& token : segment) {
            if (token.id < endOfText) {
                logSum += floorLog(token.probability);
                ++counted;
            }
        }
    }
    // A decode that used its whole token budget gets no confidence.
    if (counted == 0 || counted >= maxTokens) {
        return 0.0f;
    }
    return static_cast<float>(std::exp(logSum / static_cast<double>(counted)));
}

}  // namespace ondine
