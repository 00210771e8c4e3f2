#pragma once

// The bridge's decisions that depend only on numbers: how much encoder context
// and how many tokens a clip gets, when a detected language is trusted, when
// the speaker is taken to speak the target language, which English prefix a
// streaming decode may publish, and how confident a draft is. Kept apart from
// whisper.cpp so they can be checked case by case.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondine {

// Encoder context (in 20 ms positions, 0 = the model's full context) and token
// budget of one clip's decodes.
struct ClipPlan {
    int audioContext = 0;
    int maxTokens = 0;

    bool operator==(const ClipPlan&) const = default;
};

// A model is "large" when its audio encoder has more than 23 layers.
bool isLargeEncoder(int audioLayers);

// Final clips of small models use the full context so that the caption is as
// good as the model can make it. Everything else gets a context sized to the
// clip (its length plus 2 s, in multiples of 32 positions, never below 256, 384
// or 512 positions) so the encoder does not spend its time on 30 s of padding.
// Partials get one token per 125 ms plus 5; finals the looser finalTokenBudget
// (DecodeGuard.h), which only stops runaway decodes.
ClipPlan planClip(long long sampleCount, bool finalClip, bool large, int modelContext);

// Whether a detected language is trusted. Longer clips carry more evidence, and
// a final clip must be shown whatever the detection says.
bool acceptsDetectedLanguage(long long sampleCount, bool finalClip, float probability);

// Whether the speaker evidently speaks the target language rather than the
// chosen spoken one, from the detector's probabilities of the two.
bool speaksTarget(float targetProbability, float languageProbability);

// One generated token as the streaming and confidence rules see it.
struct DecodedToken {
    int id = 0;
    std::string_view text;
    float probability = 0.0f;
};

// The next English prefix a streaming decode may publish, given the tokens
// generated so far and the length already published: only whole words (cut at
// the last tab, line feed or space), only when longer than what was published,
// and only while the running text is confident (geometric mean of the token
// probabilities at least 0.48). Special and timestamp tokens (ids from
// endOfText on) do not count.
std::optional<std::string> publishablePrefix(std::span<const DecodedToken> tokens, int endOfText,
                                             std::size_t published);

// Confidence of a partial decode: the geometric mean of the probabilities of
// its text tokens. 0 for empty text, no tokens, no budget (maxTokens 0, as the
// caller passes for final decodes), or a decode that ran into its budget, whose
// end was cut rather than finished.
float draftConfidence(bool textEmpty, int maxTokens, const std::vector<std::vector<DecodedToken>>& segments,
                      int endOfText);

}  // namespace ondine
