#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondine {

// The voice signatures of one finished phrase that speaker identification
// vouches for: what the saved voices compare with and remember. A value,
// compared field by field.
struct SpeakerEvidence {
    using Vector = std::vector<float>;

    // Identity of the speaker model that produced the vectors.
    std::string signature;
    // The conversation's speaker cluster the phrase was assigned to (1 or more).
    int cluster = 0;
    // Voiced speech in the phrase.
    double acceptedSeconds = 0.0;
    // Signatures of long windows of the phrase, ordered by start.
    std::vector<Vector> windows;
    // Signatures of short 1.5-second windows of the phrase.
    std::vector<Vector> confirmations;

    // SHA-256 of the speaker model file whose signatures are comparable with
    // the saved ones (lower-case hexadecimal).
    static constexpr std::string_view modelSHA256 =
        "aa3cfc16963a10586a9393f5035d6d6b57e98d358b347f80c2a30bf4f00ceba2";
    // The model identity stored with every saved voice; saved signatures of
    // another identity are not comparable with new ones.
    static constexpr std::string_view modelSignature =
        "campp-16000hz-normalized-192-v1:aa3cfc16963a10586a9393f5035d6d6b57e98d358b347f80c2a30bf4f00ceba2";
    static constexpr std::size_t kDimension = 192;

    // The sum of products over the shorter of the two (0 when either is
    // empty): the cosine of two unit vectors.
    static float cosine(std::span<const float> a, std::span<const float> b);
    // 192 finite values whose squares sum to 1 within 0.02.
    static bool isUnit(std::span<const float> vector);
    // The normalised sum of unit vectors; nothing for an empty list, a vector
    // that is not a unit vector, or a sum of length 0.
    static std::optional<Vector> centroid(std::span<const Vector> vectors);

    // The windows, then the confirmations.
    std::vector<Vector> allWindows() const;
    // Whether the evidence is consistent enough to compare with saved voices
    // or to save: the current model, a cluster, 1.4 to 11 seconds of speech,
    // 2 to 12 agreeing windows and at most 10 confirmations that agree with
    // them.
    bool usable() const;

    friend bool operator==(const SpeakerEvidence&, const SpeakerEvidence&) = default;
};

}  // namespace ondine
