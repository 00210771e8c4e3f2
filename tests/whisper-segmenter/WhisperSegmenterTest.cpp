#include "whisper/segmenter/WhisperSegmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ondine {
namespace {

using Samples = std::vector<float>;

constexpr std::int64_t kRate = 16000;

Samples silence(std::int64_t count) { return Samples(static_cast<std::size_t>(count), 0.0f); }

// A 440 Hz tone at amplitude 0.1: mean-square energy 0.005, far above both thresholds.
Samples tone(std::int64_t count, float amplitude = 0.1f) {
    Samples out(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    }
    return out;
}

Samples joined(std::initializer_list<Samples> parts) {
    Samples out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<WhisperClip> segment(const Samples& signal, CaptionPerformanceMode mode, std::size_t chunk = 160,
                                 bool finish = true) {
    WhisperSegmenter segmenter(mode);
    std::vector<WhisperClip> clips;
    const auto collect = [&](WhisperClip clip) { clips.push_back(std::move(clip)); };
    for (std::size_t at = 0; at < signal.size(); at += chunk) {
        const std::size_t count = std::min(chunk, signal.size() - at);
        segmenter.feed(std::span<const float>(signal.data() + at, count), collect);
    }
    if (finish) segmenter.finish(collect);
    return clips;
}

struct Shape {
    bool final;
    std::size_t samples;
    std::int64_t lowerMs;
    std::int64_t upperMs;
    friend bool operator==(const Shape&, const Shape&) = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
    return out << (s.final ? "final " : "partial ") << s.samples << " [" << s.lowerMs << ", " << s.upperMs << ")";
}

std::vector<Shape> shapes(const std::vector<WhisperClip>& clips) {
    std::vector<Shape> out;
    for (const auto& clip : clips) out.push_back({clip.final, clip.samples.size(), clip.audioRange.lower, clip.audioRange.upper});
    return out;
}

TEST(WhisperSegmenterTest, SilenceAndTinyInputsEmitNothing) {
    // Pure silence of any length, and less than one frame of loud input
    // (padded to one frame by finish, so at most 320 voiced samples).
    for (const auto& signal : {silence(10 * kRate), tone(319), tone(1), Samples{}}) {
        EXPECT_TRUE(segment(signal, CaptionPerformanceMode::balanced).empty()) << signal.size() << " samples";
    }
}

TEST(WhisperSegmenterTest, PrerollFillsToItsLimitAndStaysThere) {
    WhisperSegmenter segmenter(CaptionPerformanceMode::fast);
    const Samples frame = silence(WhisperSegmenter::frame);
    for (std::size_t frames = 1; frames <= 20; ++frames) {
        segmenter.feed(frame, [](WhisperClip) { FAIL() << "silence emitted a clip"; });
        EXPECT_EQ(segmenter.preroll().size(), std::min<std::size_t>(frames, 8) * 320) << frames << " frames";
    }
}

TEST(WhisperSegmenterTest, ToneAfterSilenceGivesOneUtteranceWithExactRanges) {
    // 1 s of silence, a 2 s tone starting on a frame boundary, 1 s of silence.
    const Samples signal = joined({silence(kRate), tone(2 * kRate), silence(kRate)});
    const auto clips = segment(signal, CaptionPerformanceMode::balanced);
    ASSERT_FALSE(clips.empty());
    for (const auto& clip : clips) {
        EXPECT_EQ(clip.id, 1u);
        EXPECT_EQ(clip.audioRange.lower, 1000);
        // Each clip starts with 160 ms of pre-roll (the silence before the onset),
        // followed by the tone exactly as fed.
        ASSERT_GE(clip.samples.size(), 2560u + 320u);
        EXPECT_EQ(Samples(clip.samples.begin(), clip.samples.begin() + 2560), silence(2560));
        EXPECT_EQ(Samples(clip.samples.begin() + 2560, clip.samples.end()),
                  Samples(signal.begin() + 16000, signal.begin() + 16000 + static_cast<long>(clip.samples.size()) - 2560));
    }
    const WhisperClip& last = clips.back();
    EXPECT_TRUE(last.final);
    // Ended on the frame where the quiet run reached 0.48 s; the pause is in the
    // samples but not in the range.
    EXPECT_EQ(last.samples.size(), 2560u + 32000u + 7680u);
    EXPECT_EQ(last.audioRange.upper, 3000);
    EXPECT_EQ(std::count_if(clips.begin(), clips.end(), [](const WhisperClip& c) { return c.final; }), 1);
}

// Partial cadence per mode, the voiced minimum of partials and finals, the
// pause preview and the two pause lengths, all after 1 s of silence (so
// every utterance carries 2560 samples of pre-roll and starts at 1000 ms).
struct CadenceCase {
    std::string name;
    CaptionPerformanceMode mode;
    Samples speech;
    std::vector<Shape> expected;
};

std::vector<CadenceCase> cadenceCases() {
    const Samples twoSeconds = tone(2 * kRate);
    return {
        {"fast cadence, pause preview", CaptionPerformanceMode::fast, twoSeconds,
         {{false, 10880, 1000, 1520}, {false, 16640, 1000, 1880}, {false, 22400, 1000, 2240},
          {false, 28160, 1000, 2600}, {false, 33920, 1000, 2960}, {false, 39360, 1000, 3000},
          {true, 42240, 1000, 3000}}},
        {"balanced cadence, pause preview", CaptionPerformanceMode::balanced, twoSeconds,
         {{false, 12800, 1000, 1640}, {false, 20480, 1000, 2120}, {false, 28160, 1000, 2600},
          {false, 35840, 1000, 3000}, {false, 39360, 1000, 3000}, {true, 42240, 1000, 3000}}},
        {"accurate cadence, pause preview", CaptionPerformanceMode::accurate, twoSeconds,
         {{false, 12800, 1000, 1640}, {false, 22400, 1000, 2240}, {false, 32000, 1000, 2840},
          {false, 39360, 1000, 3000}, {true, 42240, 1000, 3000}}},
        // The last regular partial came 320 samples before the 0.3 s pause
        // point: too little growth for a pause preview.
        {"pause preview skipped after a recent partial", CaptionPerformanceMode::balanced, tone(28800),
         {{false, 12800, 1000, 1640}, {false, 20480, 1000, 2120}, {false, 28160, 1000, 2600},
          {false, 35840, 1000, 2800}, {true, 39040, 1000, 2800}}},
        // 0.25 s of voice: enough for a final, not for a partial.
        {"short phrase has only a final", CaptionPerformanceMode::fast, tone(4000),
         {{true, 2560 + 4160 + 7680, 1000, 1260}}},
        // 0.1 s of voice is a click: dropped without any emission.
        {"click is dropped", CaptionPerformanceMode::fast, tone(1600), {}},
        // A 0.4 s gap inside speech does not end the utterance.
        {"short pause keeps the utterance open", CaptionPerformanceMode::accurate,
         joined({tone(8000), silence(6400), tone(8000)}),
         // Both pauses bring a preview forward at 0.3 s of quiet; the first
         // with 2560 samples of growth since the partial at 12800, just over the minimum.
         {{false, 12800, 1000, 1500}, {false, 15360, 1000, 1500}, {false, 24960, 1000, 2400},
          {false, 24960 + 4800, 1000, 2400}, {true, 24960 + 7680, 1000, 2400}}},
    };
}

TEST(WhisperSegmenterTest, CadenceAndPausesFollowTheModeTables) {
    for (const auto& c : cadenceCases()) {
        const auto clips = segment(joined({silence(kRate), c.speech, silence(2 * kRate)}), c.mode);
        EXPECT_EQ(shapes(clips), c.expected) << c.name;
        for (const auto& clip : clips) EXPECT_EQ(clip.id, 1u) << c.name;
    }
}

TEST(WhisperSegmenterTest, ContinuousSpeechIsCutAtTheMaximumLength) {
    // 1 s of silence, then 22 s of uninterrupted tone.
    const auto clips = segment(joined({silence(kRate), tone(22 * kRate), silence(kRate)}), CaptionPerformanceMode::fast);
    std::vector<WhisperClip> finals;
    for (const auto& clip : clips) {
        if (clip.final) finals.push_back(clip);
    }
    ASSERT_EQ(finals.size(), 3u);
    // The first utterance carries the pre-roll; the next ones open on the
    // following voiced frame with an empty pre-roll and the next id.
    EXPECT_EQ(finals[0].id, 1u);
    EXPECT_EQ(finals[0].samples.size(), 160000u);
    EXPECT_EQ(finals[0].audioRange, (WhisperClip::Range{1000, 1000 + 9840}));
    EXPECT_EQ(finals[1].id, 2u);
    EXPECT_EQ(finals[1].samples.size(), 160000u);
    EXPECT_EQ(finals[1].audioRange, (WhisperClip::Range{10840, 20840}));
    EXPECT_EQ(finals[2].id, 3u);
    EXPECT_EQ(finals[2].samples.size(), 34560u + 7680u);  // the rest of the tone and the pause
    EXPECT_EQ(finals[2].audioRange, (WhisperClip::Range{20840, 23000}));
    for (const auto& clip : clips) EXPECT_LE(clip.samples.size(), 160000u);
}

TEST(WhisperSegmenterTest, LongUtteranceEndsOnAShorterPause) {
    // At 7 s and beyond, 160 ms of quiet ends the utterance; before that it takes 480 ms.
    struct Case {
        std::int64_t speech;
        std::size_t finalSamples;
    };
    for (const auto& c : {Case{7 * kRate + 8000, 2560 + 7 * kRate + 8000 + 2560},
                          Case{6 * kRate, 2560 + 6 * kRate + 7680}}) {
        const auto clips = segment(joined({silence(kRate), tone(c.speech), silence(kRate), tone(kRate)}),
                                   CaptionPerformanceMode::balanced);
        ASSERT_FALSE(clips.empty());
        const auto first = std::find_if(clips.begin(), clips.end(), [](const WhisperClip& clip) { return clip.final; });
        ASSERT_NE(first, clips.end());
        EXPECT_EQ(first->id, 1u);
        EXPECT_EQ(first->samples.size(), c.finalSamples) << c.speech << " samples of speech";
        EXPECT_EQ(first->audioRange.upper, (kRate + c.speech) / 16);
        EXPECT_EQ(clips.back().id, 2u);  // the second tone is its own utterance
    }
}

TEST(WhisperSegmenterTest, EnergyThresholdsDecideOnsetAndContinuation) {
    // A frame of constant value v has energy v²; the thresholds are strict.
    const auto constant = [](float v, std::int64_t n) { return Samples(static_cast<std::size_t>(n), v); };
    const float between = std::sqrt(9e-6f);  // voiced inside an utterance, not loud enough to open one
    const float belowContinuation = std::sqrt(5e-6f);

    EXPECT_TRUE(segment(joined({constant(between, 2 * kRate)}), CaptionPerformanceMode::fast).empty());

    // Opened by a loud frame, the utterance is carried by the quieter signal.
    const auto carried = segment(joined({tone(320), constant(between, kRate), silence(kRate)}), CaptionPerformanceMode::fast);
    ASSERT_FALSE(carried.empty());
    EXPECT_EQ(carried.back().audioRange, (WhisperClip::Range{0, (320 + kRate) / 16}));

    // Below the continuation threshold it is a pause: a one-frame onset is a click.
    EXPECT_TRUE(segment(joined({tone(320), constant(belowContinuation, kRate)}), CaptionPerformanceMode::fast).empty());
}

TEST(WhisperSegmenterTest, FinishFlushesTheTailAndResets) {
    // The input ends 100 samples into a frame, in the middle of speech.
    const Samples signal = joined({silence(kRate), tone(8000 + 100)});
    WhisperSegmenter segmenter(CaptionPerformanceMode::balanced);
    std::vector<WhisperClip> clips;
    const auto collect = [&](WhisperClip clip) { clips.push_back(std::move(clip)); };
    segmenter.feed(signal, collect);
    EXPECT_TRUE(clips.empty());
    segmenter.finish(collect);
    ASSERT_EQ(shapes(clips), (std::vector<Shape>{{true, 2560 + 8000 + 320, 1000, (kRate + 8100 + 15) / 16}}));
    // The padded frame is zeros.
    EXPECT_EQ(Samples(clips[0].samples.end() - 220, clips[0].samples.end()), silence(220));

    // Afterwards it is indistinguishable from a new segmenter: same state,
    // same clips with ids and ranges counted from zero again.
    EXPECT_EQ(segmenter, WhisperSegmenter(CaptionPerformanceMode::balanced));
    std::vector<WhisperClip> again;
    segmenter.feed(signal, [&](WhisperClip clip) { again.push_back(std::move(clip)); });
    segmenter.finish([&](WhisperClip clip) { again.push_back(std::move(clip)); });
    EXPECT_EQ(again, clips);
}

TEST(WhisperSegmenterTest, FinishDropsAnUtteranceWithTooLittleVoice) {
    WhisperSegmenter segmenter(CaptionPerformanceMode::fast);
    segmenter.feed(joined({silence(kRate), tone(1600), silence(3200)}), [](WhisperClip) { FAIL(); });
    segmenter.finish([](WhisperClip) { FAIL() << "a click was emitted"; });
    EXPECT_EQ(segmenter, WhisperSegmenter(CaptionPerformanceMode::fast));
}

// Speech-like test signal: noise bursts of varying loudness and length,
// pauses of varying length, levels close to both thresholds, and a tail that
// is not a whole frame.
Samples mixedSignal(std::int64_t seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> burst(100, 20000);
    std::uniform_int_distribution<int> gap(50, 12000);
    const float levels[] = {0.0f, 0.002f, 0.0035f, 0.0045f, 0.006f, 0.05f, 0.3f};
    std::uniform_int_distribution<std::size_t> level(0, std::size(levels) - 1);
    Samples out;
    while (static_cast<std::int64_t>(out.size()) < seconds * kRate) {
        const float loud = levels[level(random)];
        for (int i = burst(random); i > 0; --i) out.push_back(loud * unit(random));
        const float soft = levels[level(random) % 3];
        for (int i = gap(random); i > 0; --i) out.push_back(soft * unit(random));
    }
    out.resize(static_cast<std::size_t>(seconds * kRate + 123));
    return out;
}

TEST(WhisperSegmenterTest, ClipsDoNotDependOnChunking) {
    for (const CaptionPerformanceMode mode : CaptionPerformanceMode::allCases) {
        const Samples signal = mixedSignal(40, 7u + static_cast<unsigned>(mode.position()));
        const auto whole = segment(signal, mode, signal.size());
        ASSERT_GT(whole.size(), 5u);
        for (const std::size_t chunk : {1u, 37u, 160u, 319u, 320u, 4096u}) {
            EXPECT_EQ(segment(signal, mode, chunk), whole) << "chunks of " << chunk << " in " << mode.rawValue();
        }
    }
}

TEST(WhisperSegmenterTest, RealRecordingGivesConsistentUtterances) {
    // "Go forward ten meters", 16 kHz 16-bit little-endian mono.
    std::ifstream file("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
    ASSERT_TRUE(file) << "pocketsphinx-testdata is not installed";
    Samples signal;
    for (char bytes[2]; file.read(bytes, 2);) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                                    (static_cast<std::uint8_t>(bytes[1]) << 8));
        signal.push_back(static_cast<float>(value) / 32768.0f);
    }
    const std::int64_t durationMs = static_cast<std::int64_t>(signal.size()) / 16;

    for (const CaptionPerformanceMode mode : CaptionPerformanceMode::allCases) {
        const auto clips = segment(signal, mode);
        ASSERT_FALSE(clips.empty());
        ASSERT_TRUE(clips.back().final);
        std::map<std::uint64_t, const WhisperClip*> finals;
        for (const auto& clip : clips) {
            if (clip.final) finals[clip.id] = &clip;
        }
        // Ids count up from 1; every partial is a prefix of its utterance's
        // final clip; ranges lie inside the recording and move forward.
        std::uint64_t expectedId = 1;
        std::int64_t previousEnd = 0;
        for (const auto& [id, last] : finals) {
            EXPECT_EQ(id, expectedId++);
            EXPECT_GE(last->audioRange.lower, previousEnd);
            EXPECT_LT(last->audioRange.lower, last->audioRange.upper);
            EXPECT_LE(last->audioRange.upper, durationMs);
            previousEnd = last->audioRange.upper;
        }
        for (const auto& clip : clips) {
            ASSERT_TRUE(finals.count(clip.id)) << "utterance " << clip.id << " has no final clip";
            const auto& whole = finals[clip.id]->samples;
            ASSERT_LE(clip.samples.size(), whole.size());
            EXPECT_TRUE(std::equal(clip.samples.begin(), clip.samples.end(), whole.begin()));
        }
        // The phrase is spoken within the recording: speech is found, and most
        // of the recording's length is covered by some utterance.
        std::int64_t covered = 0;
        for (const auto& [id, last] : finals) covered += last->audioRange.upper - last->audioRange.lower;
        EXPECT_GT(covered, durationMs / 3) << mode.rawValue();
    }
}

}  // namespace
}  // namespace ondine
