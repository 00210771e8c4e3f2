/*
 * Checks SpeakerEvidence's vector helpers and the rules under which a piece of evidence is usable.
 * The tests build 192-value vectors with axis, tilted and mix from Vectors.h, and start from
 * evidenceOf, which gives evidence that passes every check. Each case then changes one thing and
 * expects usable() to become false, or shows that a value at a limit still passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Vectors.h"
#include "voices/SpeakerEvidence.h"

namespace ondine {
namespace {

using namespace ondine::testing;

TEST(SpeakerEvidence, VectorHelpers) {
    EXPECT_FLOAT_EQ(SpeakerEvidence::cosine(tilted(0.3f), axis(0)), 0.3f);
    // The expected 14 is 1·4 + 2·5. The third value is ignored and nothing is divided by a length,
    // so cosine is the plain dot product over the shared length.
    EXPECT_FLOAT_EQ(SpeakerEvidence::cosine(Vector{1.0f, 2.0f, 3.0f}, Vector{4.0f, 5.0f}), 14.0f)
        << "over the shorter of the two";
    // An empty vector shares no values with the other, so the result is 0 rather than an error.
    EXPECT_EQ(SpeakerEvidence::cosine({}, axis(0)), 0.0f);

    EXPECT_TRUE(SpeakerEvidence::isUnit(tilted(0.5f)));
    Vector slightlyLong = axis(3);
    // The squared length is 1.019, which is accepted. With 1.021 below it is refused, so the
    // tolerance on the squared length lies between 0.019 and 0.021.
    slightlyLong[3] = std::sqrt(1.019f);
    EXPECT_TRUE(SpeakerEvidence::isUnit(slightlyLong));
    slightlyLong[3] = std::sqrt(1.021f);
    EXPECT_FALSE(SpeakerEvidence::isUnit(slightlyLong));
    Vector withNaN = axis(0);
    withNaN[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(SpeakerEvidence::isUnit(withNaN));
    EXPECT_FALSE(SpeakerEvidence::isUnit(Vector{1.0f})) << "not 192 values";

    // The sum (1, 1) has length √2, so a normalised sum gives √0.5 ≈ 0.7071 on both axes.
    const auto middle = SpeakerEvidence::centroid(std::vector<Vector>{axis(0), axis(1)});
    ASSERT_TRUE(middle);
    EXPECT_FLOAT_EQ((*middle)[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ((*middle)[1], std::sqrt(0.5f));
    Vector opposite = axis(0);
    opposite[0] = -1.0f;
    EXPECT_FALSE(SpeakerEvidence::centroid(std::vector<Vector>{axis(0), opposite})) << "a sum of length 0";
    EXPECT_FALSE(SpeakerEvidence::centroid(std::vector<Vector>{}));
    // The sum of these two is axis(0), which has length 1. The centroid is still refused because
    // one member is not a unit vector.
    EXPECT_FALSE(SpeakerEvidence::centroid(std::vector<Vector>{axis(0), Vector(192, 0.0f)}));

    SpeakerEvidence evidence = evidenceOf(axis(0), 1, 4.0, 2, 1);
    evidence.confirmations[0] = axis(1);
    // allWindows lists the two windows first and then the one confirmation, which was replaced by
    // axis(1).
    EXPECT_EQ(evidence.allWindows(), (std::vector<Vector>{axis(0), axis(0), axis(1)}));
}

TEST(SpeakerEvidence, IsUsableOnlyWhenEveryCheckPasses) {
    EXPECT_TRUE(evidenceOf(axis(0)).usable());
    EXPECT_TRUE(evidenceOf(axis(0), 1, 1.4, 12, 10).usable()) << "every limit at its edge";
    EXPECT_TRUE(evidenceOf(axis(0), 1, 11.0).usable());

    struct Case {
        const char* what;
        std::function<void(SpeakerEvidence&)> change;
    };
    // Each case breaks a single check. Read with the passing cases above, the limits are 1.4 to 11
    // seconds, 2 to 12 windows, at most 10 confirmations and one expected model signature. Windows
    // must agree somewhere between cosine 0.54 and 0.56, and a confirmation must agree somewhere
    // between 0.59 and 0.61.
    const Case cases[] = {
        {"another model", [](auto& e) { e.signature = "campp-16000hz-normalized-192-v1:0000"; }},
        {"no cluster", [](auto& e) { e.cluster = 0; }},
        {"1.39 s of speech", [](auto& e) { e.acceptedSeconds = 1.39; }},
        {"11.01 s of speech", [](auto& e) { e.acceptedSeconds = 11.01; }},
        {"no number of seconds", [](auto& e) { e.acceptedSeconds = std::numeric_limits<double>::quiet_NaN(); }},
        {"one window", [](auto& e) { e.windows.resize(1); }},
        {"13 windows", [](auto& e) { e.windows.resize(13, e.windows[0]); }},
        {"11 confirmations", [](auto& e) { e.confirmations.resize(11, e.windows[0]); }},
        {"a window that is not a unit vector", [](auto& e) { e.windows[1][0] = 0.9f; }},
        {"windows that disagree", [](auto& e) { e.windows[1] = tilted(0.54f); }},
        {"a confirmation that disagrees", [](auto& e) { e.confirmations = {tilted(0.59f)}; }},
        {"a confirmation that is not a unit vector", [](auto& e) { e.confirmations = {Vector(192, 0.0f)}; }},
    };
    for (const auto& c : cases) {
        SpeakerEvidence evidence = evidenceOf(axis(0));
        c.change(evidence);
        EXPECT_FALSE(evidence.usable()) << c.what;
    }
    SpeakerEvidence agreeing = evidenceOf(axis(0));
    // This is the lowest window agreement in these tests that still passes, against the 0.54 case
    // above that fails.
    agreeing.windows[1] = tilted(0.56f);
    agreeing.confirmations = {tilted(0.61f, 0, 1)};
    EXPECT_TRUE(agreeing.usable()) << "windows at 0.56, a confirmation near its centroid";
}

}  // namespace
}  // namespace ondine
