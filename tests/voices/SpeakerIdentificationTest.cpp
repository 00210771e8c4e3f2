#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Vectors.h"
#include "platform/Sha256.h"
#include "platform/TemporaryFolder.h"
#include "voices/SpeakerIdentification.h"

namespace ondine {
namespace {

using namespace ondine::testing;
using Call = std::pair<std::size_t, std::size_t>;  // window start and length, in samples

// This is 20 ms at 16 kHz. The sample counts in these tests take it as 320.
constexpr std::size_t kFrame = SpeakerIdentification::kFrame;

// Stands in for the embedding library: records which windows of the phrase it
// was asked for and answers with the signature the test chose.
struct FakeEmbedder {
    // Window starts are computed as the offset from this pointer. It must therefore point at the
    // same buffer that identify is given.
    const float* phrase = nullptr;
    // The answer receives the window's start, its length and the index of the call. An empty
    // answer makes embed report failure.
    std::function<std::optional<Vector>(std::size_t start, std::size_t length, std::size_t call)> answer;
    std::vector<Call> calls;

    // embed has the shape of the library's embedding function: it returns 1 and fills `output` on
    // success, and 0 on failure. It copies as many floats as the signature holds, which is 192 for
    // every vector these tests build.
    static std::int32_t embed(void* handle, const float* samples, std::int32_t count, float* output) {
        auto& self = *static_cast<FakeEmbedder*>(handle);
        const auto start = static_cast<std::size_t>(samples - self.phrase);
        self.calls.emplace_back(start, static_cast<std::size_t>(count));
        const auto signature = self.answer(start, static_cast<std::size_t>(count), self.calls.size() - 1);
        if (!signature) return 0;
        std::copy(signature->begin(), signature->end(), output);
        return 1;
    }
    // The fake owns nothing, so closing it does nothing.
    static void close(void*) {}
};

// A phrase of `frames` 20-ms frames, voiced (a quiet constant level) in the
// given frame ranges [from, to) and silent elsewhere.
std::vector<float> phrase(std::size_t frames, std::initializer_list<std::pair<std::size_t, std::size_t>> voiced,
                          float level = 0.01f) {
    std::vector<float> samples(frames * kFrame, 0.0f);
    // The level 0.01 has a mean square of 1e-4, well above the voiced threshold that one test
    // probes.
    for (const auto& [from, to] : voiced) std::fill(samples.begin() + from * kFrame, samples.begin() + to * kFrame, level);
    return samples;
}

// 100 voiced frames: two windows of 23 040 samples, at 0 and 8 960.
std::vector<float> shortPhrase() { return phrase(100, {{0, 100}}); }

class SpeakerIdentificationTest : public ::testing::Test {
protected:
    void start(bool verified = false) {
        // Each call builds a fresh identification, which starts with no voices. `verified` decides
        // whether evidence is kept.
        identification = std::make_unique<SpeakerIdentification>(&fake, FakeEmbedder::close, FakeEmbedder::embed, verified);
    }
    std::optional<int> identify(const std::vector<float>& samples) {
        fake.phrase = samples.data();
        fake.calls.clear();
        return identification->identify(samples);
    }
    // Every window of the phrase gets the next of `windows`, in turn.
    std::optional<int> identifyWith(std::vector<Vector> windows, const std::vector<float>& samples = shortPhrase()) {
        // The signature for each window is chosen by call index modulo the list. A list of one
        // therefore answers every window the same way.
        fake.answer = [windows](std::size_t, std::size_t, std::size_t call) {
            return std::optional(windows[call % windows.size()]);
        };
        return identify(samples);
    }

    FakeEmbedder fake;
    // A new identification replaces this one on each start().
    std::unique_ptr<SpeakerIdentification> identification;
};

TEST(SpeakerIdentificationPlan, WindowsCoverTheVoicedSpan) {
    using Plan = SpeakerIdentification::WindowPlan;
    struct Case {
        std::size_t first, end;
        std::optional<Plan> plan;
    };
    // For a span of `end - first` samples, the window is 72 % of the span, rounded down, between
    // 20 000 and 32 000. For example, 0.72 × 44 444 = 31 999.68 gives 31 999, while 44 445 reaches
    // the 32 000 cap. The first window starts at `first` and the last ends at `end`: 27 778 − 20
    // 000 = 7 778. A third window goes midway, as with 38 000 / 2 = 19 000, but only when twice
    // the window is below the span.
    const Case cases[] = {
        {0, 27'000, std::nullopt},                       // 72 % is 19 440: too short
        {0, 27'778, Plan{20'000, {0, 7'778}}},
        {1'000, 28'778, Plan{20'000, {1'000, 8'778}}},
        {0, 44'444, Plan{31'999, {0, 12'445}}},
        {0, 44'445, Plan{32'000, {0, 12'445}}},          // capped at two seconds
        {0, 50'000, Plan{32'000, {0, 18'000}}},          // 2 × 32 000 is not below 50 000
        {0, 70'000, Plan{32'000, {0, 19'000, 38'000}}},  // a third window between the two
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerIdentification::planWindows(c.first, c.end), c.plan) << c.first << "…" << c.end;
    }
}

// The span is 88 × 320 = 28 160 samples. 72 % of that is 20 275 after rounding down, and the last
// window starts at 28 160 − 20 275 = 7 885.
TEST_F(SpeakerIdentificationTest, NeedsSeventyVoicedFramesAndEnoughInEachWindow) {
    start();
    fake.answer = [](auto...) { return std::optional(axis(0)); };

    // 35 + 35 voiced frames over 88: windows of 20 275 samples at 0 and 7 885.
    EXPECT_EQ(identify(phrase(88, {{0, 35}, {53, 88}})), 1);
    EXPECT_EQ(fake.calls, (std::vector<Call>{{0, 20'275}, {7'885, 20'275}}));

    // Both phrases have 69 voiced frames. A level of 0.0034 has a mean square of 1.156e-5, below
    // the threshold, so its frame does not count, and no window is embedded.
    for (const auto& sixtyNine : {phrase(88, {{0, 35}, {53, 87}}), phrase(88, {{0, 35}, {53, 87}, {87, 88}}, 0.0034f)}) {
        EXPECT_EQ(identify(sixtyNine), std::nullopt);
        EXPECT_TRUE(fake.calls.empty());
    }
    auto barelyVoiced = phrase(88, {{0, 35}, {53, 87}});
    std::fill(barelyVoiced.end() - kFrame, barelyVoiced.end(), 0.0035f);
    EXPECT_EQ(identify(barelyVoiced), 1) << "a mean square just above 1.2e-5 is voiced";

    // 80 voiced frames, but the first two-second window holds only 40 of them.
    EXPECT_EQ(identify(phrase(140, {{0, 40}, {100, 140}})), std::nullopt);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SpeakerIdentificationTest, JoinsStartsOrRefusesByScoresAndMargins) {
    struct Case {
        const char* what;
        std::vector<Vector> earlierVoices;  // one phrase each, in order
        std::vector<Vector> windows;
        std::optional<int> cluster;
    };
    // Its squared weights sum to about 1, so its cosines are about 0.15 with axis(0) and 0.5 with
    // axis(1).
    const Vector farFromBoth = mix({{0, 0.15f}, {1, 0.5f}, {2, 0.853f}});
    // Reading the cases together: with one voice, a best score of 0.47 joins it, 0.30 is refused,
    // and 0.20 starts a second voice. Any window at 0.34 or above blocks a new voice, and a window
    // at 0.34 also keeps an otherwise close phrase from joining. The mix weights are chosen so
    // their squares sum to 1, so 0.6 against 0.55 refuses and 0.6 against 0.4 joins voice 1.
    const Case cases[] = {
        {"the first voice", {}, {axis(0), axis(0)}, 1},
        {"windows that disagree", {}, {axis(0), tilted(0.47f)}, std::nullopt},
        {"best 0.47 with one voice: margin 1.47", {axis(0)}, {tilted(0.47f), tilted(0.47f)}, 1},
        {"best 0.30: too close to start a voice", {axis(0)}, {tilted(0.30f), tilted(0.30f)}, std::nullopt},
        {"best 0.20: a second voice", {axis(0)}, {tilted(0.20f), tilted(0.20f)}, 2},
        {"one window at 0.34 blocks a new voice", {axis(0)}, {tilted(0.34f), farFromBoth}, std::nullopt},
        {"one window at 0.33 does not", {axis(0)}, {tilted(0.33f), farFromBoth}, 2},
        {"a window at 0.34 keeps a close phrase out", {axis(0)}, {tilted(0.65f), tilted(0.34f)}, std::nullopt},
        {"every window at 0.36 or more joins", {axis(0)}, {tilted(0.65f), tilted(0.37f)}, 1},
        {"margin 0.05 between two voices", {axis(0), axis(1)}, {mix({{0, 0.6f}, {1, 0.55f}, {2, 0.5809f}})}, std::nullopt},
        {"margin 0.2 between two voices", {axis(0), axis(1)}, {mix({{0, 0.6f}, {1, 0.4f}, {2, 0.6928f}})}, 1},
        {"the second of two voices", {axis(0), axis(1)}, {axis(1), axis(1)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        for (std::size_t i = 0; i < c.earlierVoices.size(); ++i) {
            // Each earlier voice is a phrase answered by its one signature, and must get the next
            // cluster number in order.
            ASSERT_EQ(identifyWith({c.earlierVoices[i]}), static_cast<int>(i) + 1);
        }
        EXPECT_EQ(identifyWith(c.windows), c.cluster);
        // A refused answer is nullopt, which compares below every int. So the number of profiles
        // grows by one only when the answer is a new cluster number.
        EXPECT_EQ(identification->profiles().size(), c.earlierVoices.size() + (c.cluster > static_cast<int>(c.earlierVoices.size())));
    }
}

TEST_F(SpeakerIdentificationTest, KeepsAtMostSixteenVoices) {
    start();
    for (std::size_t voice = 0; voice < 16; ++voice) ASSERT_EQ(identifyWith({axis(voice)}), static_cast<int>(voice) + 1);
    // axis(16) scores 0 against all sixteen voices, yet it is refused because the limit is
    // reached. A known voice is still matched, as the next line shows.
    EXPECT_EQ(identifyWith({axis(16)}), std::nullopt) << "a clearly new seventeenth voice";
    EXPECT_EQ(identifyWith({axis(3)}), 4);
    EXPECT_EQ(identification->profiles().size(), 16u);
}

TEST_F(SpeakerIdentificationTest, AFailedSignatureGivesNoAnswer) {
    start(true);
    // Only the second window fails. That is enough to give no cluster, no profile and no evidence.
    fake.answer = [](std::size_t, std::size_t, std::size_t call) { return call == 1 ? std::nullopt : std::optional(axis(0)); };
    EXPECT_EQ(identify(shortPhrase()), std::nullopt);
    EXPECT_TRUE(identification->profiles().empty());
    EXPECT_FALSE(identification->lastEvidence());
}

TEST_F(SpeakerIdentificationTest, AVerifiedModelLeavesEvidenceOfTheWholePhrase) {
    // Ten seconds of speech: windows of 32 000 at 0, 64 000 and 128 000 for the
    // cluster; with a verified model also at 32 000 and 96 000, and seven
    // 1.5-second confirmations up to the phrase's end.
    const auto tenSeconds = phrase(500, {{0, 500}});
    const std::vector<Call> clusterWindows{{0, 32'000}, {64'000, 32'000}, {128'000, 32'000}};

    start(false);
    EXPECT_EQ(identifyWith({axis(0)}, tenSeconds), 1);
    EXPECT_EQ(fake.calls, clusterWindows);
    // The cluster windows are the same either way. Only a verified model goes on to embed the
    // extra windows and the confirmations.
    EXPECT_FALSE(identification->lastEvidence()) << "an unverified model never produces evidence";

    start(true);
    EXPECT_EQ(identifyWith({axis(0)}, tenSeconds), 1);
    std::vector<Call> expected = clusterWindows;
    expected.insert(expected.end(), {{32'000, 32'000}, {96'000, 32'000}});
    for (std::size_t at : {0, 24'000, 48'000, 72'000, 96'000, 120'000, 136'000}) expected.emplace_back(at, 24'000);
    EXPECT_EQ(fake.calls, expected);
    const auto& evidence = identification->lastEvidence();
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->signature, SpeakerEvidence::modelSignature);
    EXPECT_EQ(evidence->cluster, 1);
    // Accepted seconds are 500 voiced frames × 320 samples / 16 000 = 10.0.
    EXPECT_DOUBLE_EQ(evidence->acceptedSeconds, 10.0);
    EXPECT_EQ(evidence->windows.size(), 5u);
    EXPECT_EQ(evidence->confirmations.size(), 7u);

    // The next phrase clears it, whether or not it is answered.
    EXPECT_EQ(identifyWith({axis(0)}, phrase(60, {{0, 60}})), std::nullopt);
    // The 60-frame phrase has fewer than 70 voiced frames, so it gets no answer. Even so, it
    // removes the evidence of the phrase before.
    EXPECT_FALSE(identification->lastEvidence());
}

TEST_F(SpeakerIdentificationTest, WindowsInOrderAndConfirmationsOnlyWhereThereIsSpeech) {
    // Voiced 0–109 and 150–259: a quiet gap leaves one confirmation start
    // (24 000) with only 35 voiced frames, so it is skipped.
    start(true);
    // Only the window at 32 000 gets the 0.9 signature. Its place in evidence.windows therefore
    // shows how the windows are ordered.
    fake.answer = [](std::size_t start, std::size_t, std::size_t) { return std::optional(tilted(start == 32'000 ? 0.9f : 1.0f)); };
    EXPECT_EQ(identify(phrase(260, {{0, 110}, {150, 260}})), 1);
    // The span is 260 × 320 = 83 200, so the last window starts at 51 200 and the middle one at 25
    // 600. The confirmation at 24 000 covers frames 75 to 149, and only 75 to 109 are voiced, so
    // it is skipped. The last confirmation starts at 83 200 − 24 000 = 59 200.
    EXPECT_EQ(fake.calls, (std::vector<Call>{{0, 32'000}, {25'600, 32'000}, {51'200, 32'000},
                                             {32'000, 32'000},
                                             {0, 24'000}, {48'000, 24'000}, {59'200, 24'000}}));
    const auto& evidence = identification->lastEvidence();
    ASSERT_TRUE(evidence);
    // 220 voiced frames × 320 / 16 000 = 4.4 s. The 40 silent frames of the gap are not counted.
    EXPECT_DOUBLE_EQ(evidence->acceptedSeconds, 220 * 320 / 16'000.0);
    ASSERT_EQ(evidence->windows.size(), 4u);
    EXPECT_EQ(evidence->windows[2], tilted(0.9f)) << "windows are ordered by start: 0, 25 600, 32 000, 51 200";
    EXPECT_EQ(evidence->confirmations.size(), 3u);
}

TEST_F(SpeakerIdentificationTest, EvidenceThatCannotBeCompletedOrFailsItsCheckIsDropped) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::function<std::optional<Vector>(std::size_t start, std::size_t length, std::size_t call)> answer;
    };
    // Three cases fail an extra window or the confirmations, or make the confirmations disagree.
    // The fourth has 600 frames, which is 12 s of speech and beyond the 11-second limit in
    // SpeakerEvidence's usable check.
    const Case cases[] = {
        {"an extra window without a signature", phrase(500, {{0, 500}}),
         [](std::size_t start, std::size_t, std::size_t) { return start == 96'000 ? std::nullopt : std::optional(axis(0)); }},
        {"a confirmation without a signature", phrase(500, {{0, 500}}),
         [](std::size_t, std::size_t length, std::size_t) { return length == 24'000 ? std::nullopt : std::optional(axis(0)); }},
        {"confirmations that disagree with the windows", phrase(500, {{0, 500}}),
         [](std::size_t, std::size_t length, std::size_t) { return std::optional(length == 24'000 ? tilted(0.5f) : axis(0)); }},
        {"twelve seconds of speech", phrase(600, {{0, 600}}), [](auto...) { return std::optional(axis(0)); }},
    };
    for (const auto& c : cases) {
        start(true);
        fake.answer = c.answer;
        // Evidence is dropped in each case, but the cluster answer from the first windows is still
        // given.
        EXPECT_EQ(identify(c.samples), 1) << c.what << ": the cluster stands";
        EXPECT_FALSE(identification->lastEvidence()) << c.what;
    }
}

// Binding the library by name, with stand-ins for it.
class SpeakerIdentificationBinding : public ::testing::Test {
protected:
    static bool loaded(const char* library) {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, without loading it.
        // The dlclose then drops the reference this probe took.
        void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        if (handle) ::dlclose(handle);
        return handle != nullptr;
    }

    TemporaryFolder folder;
    std::filesystem::path model = folder.path() / "campplus.onnx";
    void SetUp() override { std::ofstream(model) << "a speaker model"; }
};

TEST_F(SpeakerIdentificationBinding, GivesNoObjectAndUnloadsTheLibraryOnAnyFailure) {
    // No library exists at this path.
    EXPECT_FALSE(SpeakerIdentification::create(folder.path() / "libOndineVoice.so", model));
    EXPECT_FALSE(SpeakerIdentification::create(model, model)) << "a file that is not a library";

    EXPECT_FALSE(SpeakerIdentification::create(ONDINE_FAKE_VOICE_LIBRARY_WITHOUT_EMBEDDING, model));
    // The library lacks the embedding function, so create fails. The library must not stay loaded
    // afterwards.
    EXPECT_FALSE(loaded(ONDINE_FAKE_VOICE_LIBRARY_WITHOUT_EMBEDDING));

    EXPECT_FALSE(SpeakerIdentification::create(ONDINE_FAKE_VOICE_LIBRARY, folder.path() / "missing.onnx"))
        << "the model does not open";
    EXPECT_FALSE(loaded(ONDINE_FAKE_VOICE_LIBRARY));
}

TEST_F(SpeakerIdentificationBinding, VerifiesTheModelBySHA256AndReleasesExtractorThenLibrary) {
    const std::string digest = *Sha256::hexOfFile(model);
    {
        const auto product = SpeakerIdentification::create(ONDINE_FAKE_VOICE_LIBRARY, model);
        ASSERT_TRUE(product);
        EXPECT_FALSE(product->verifiedModel()) << "not the speaker model the saved voices expect";
        EXPECT_TRUE(loaded(ONDINE_FAKE_VOICE_LIBRARY));
    }
    EXPECT_TRUE(std::filesystem::exists(model.string() + ".closed"));
    EXPECT_FALSE(loaded(ONDINE_FAKE_VOICE_LIBRARY));

    // The digest is the model file's own, so this time the model counts as verified.
    const auto verified = SpeakerIdentification::create(ONDINE_FAKE_VOICE_LIBRARY, model, digest);
    ASSERT_TRUE(verified);
    EXPECT_TRUE(verified->verifiedModel());
    // The stand-in's signatures go through the bound function.
    EXPECT_EQ(verified->identify(shortPhrase()), 1);
    EXPECT_EQ(verified->profiles(), std::vector<Vector>{axis(0)});
}

}  // namespace
}  // namespace ondine
