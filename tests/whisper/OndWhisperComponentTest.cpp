// The bridge against whisper.cpp itself, on the generated random-weight models
// (tools/whisper-model): such a model turns any audio into confident random
// words and is unsure of the language, so every path of the bridge runs.

#include "whisper/bridge/BridgeDiagnostics.h"
#include "whisper/bridge/BridgeRules.h"
#include "whisper/bridge/DecodeGuard.h"
#include "whisper/bridge/OndWhisper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ondine {
namespace {

// A voiced, wavering tone with breath noise: something like speech to the
// encoder, and the same samples on every run.
std::vector<float> voiceLike(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double pitch = 110.0 + 10.0 * seed;
    std::vector<float> samples(static_cast<std::size_t>(count));
    double phase = 0.0;
    for (int i = 0; i < count; ++i) {
        phase += 2.0 * std::numbers::pi * pitch * (1.0 + 0.2 * std::sin(i * 0.0007 + seed)) / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(i * 0.0012);
        samples[static_cast<std::size_t>(i)] = static_cast<float>(
            0.3 * envelope * (std::sin(phase) + 0.5 * std::sin(3 * phase) + 0.25 * std::sin(5 * phase)) +
            0.02 * noise(random));
    }
    return samples;
}

// What a case prepares: a partial, unnumbered clip of German speech captioned
// in English, unless it says otherwise.
struct Clip {
    const char *language = "de";
    const char *target = "en";
    bool detect = false;
    bool finalClip = false;
    std::uint64_t id = 0;

    operator ond_whisper_clip_params() const {
        ond_whisper_clip_params params = ond_whisper_clip_default_params();
        params.language = language;
        params.target = target;
        params.detect = detect;
        params.final_clip = finalClip;
        params.clip_id = id;
        return params;
    }
};

struct Closer {
    void operator()(OndWhisper *w) const { ond_whisper_close(w); }
};
using Model = std::unique_ptr<OndWhisper, Closer>;

class OndWhisperComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        w_.reset(ond_whisper_open(ONDINE_TINY_MODEL, true));
        ASSERT_NE(w_, nullptr) << "the generated model " << ONDINE_TINY_MODEL << " did not open";
    }

    OndWhisper *w() const { return w_.get(); }
    std::string text() const { return ond_whisper_text(w()); }

    Model w_;
    const std::vector<float> clip3s_ = voiceLike(48000, 1);
    const std::vector<float> clip1500ms_ = voiceLike(24000, 2);
};

TEST_F(OndWhisperComponentTest, OpensMultilingualModelAndRefusesEnglishOnly) {
    EXPECT_FALSE(ond_whisper_large_model(w()));
    EXPECT_EQ(ond_whisper_open(ONDINE_TINY_ENGLISH_MODEL, true), nullptr);
    EXPECT_EQ(ond_whisper_open(ONDINE_TINY_ENGLISH_MODEL, false), nullptr);
}

TEST_F(OndWhisperComponentTest, ClipsShorterThanASecondFailWithoutTouchingTheModel) {
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    const int runs = encoderRuns(w());

    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 15999, Clip{}), -1);
    EXPECT_EQ(ond_whisper_prepare_stream(w(), nullptr, 48000, Clip{}), -1);
    EXPECT_EQ(encoderRuns(w()), runs);
    EXPECT_EQ(text(), "");
    // The earlier clip's spectrogram is not decoded in place of the refused one.
    EXPECT_EQ(ond_whisper_decode_source(w()), -1);
    EXPECT_EQ(ond_whisper_transcribe_stream(w(), clip3s_.data(), 15999, Clip{.finalClip = true}), -1);
}

TEST_F(OndWhisperComponentTest, PrepareResults) {
    // The spoken language is the target and detection is off: nothing to decide.
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.target = "de"}), 0);
    EXPECT_TRUE(ond_whisper_detected_target(w()));
    EXPECT_STREQ(ond_whisper_source_language(w()), "de");
    EXPECT_FLOAT_EQ(ond_whisper_language_confidence(w()), 1.0f);

    // Detection off, another target: the speaker is not taken to speak it.
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    EXPECT_FALSE(ond_whisper_detected_target(w()));
    EXPECT_STREQ(ond_whisper_source_language(w()), "de");
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.language = "xx"}), -1);

    // The model is unsure of the language (p < 0.5): a 1.5 s partial shows
    // nothing, while a final clip and a partial above 2.4 s take the guess.
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip1500ms_.data(), 24000, Clip{.detect = true}), 2);
    EXPECT_LT(ond_whisper_language_confidence(w()), 0.5f);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(ond_whisper_transcribe_stream(w(), clip1500ms_.data(), 24000, Clip{.detect = true}), 0);
    EXPECT_EQ(text(), "") << "no decode after an unsure detection";

    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip1500ms_.data(), 24000, Clip{.detect = true, .finalClip = true}), 0);
    EXPECT_LT(ond_whisper_language_confidence(w()), 0.5f);
    EXPECT_STRNE(ond_whisper_source_language(w()), "");
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.detect = true}), 0);
    EXPECT_LT(ond_whisper_language_confidence(w()), 0.5f);

    // Clips declared final are superseded; later clips and unnumbered ones are not.
    ond_whisper_finalize_clip(w(), 5);
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 4}), 1);
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 5}), 1);
    EXPECT_EQ(ond_whisper_transcribe_stream(w(), clip3s_.data(), 48000, Clip{.id = 5}), 1);
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 6}), 0);
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
}

TEST_F(OndWhisperComponentTest, DecodeResults) {
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 3}), 0);
    EXPECT_EQ(ond_whisper_decode_source(w()), 0);
    EXPECT_NE(text(), "");
    EXPECT_EQ(ond_whisper_translate_english(w()), 0);
    EXPECT_NE(text(), "");

    // Finalised after prepare: the follow-up decode is superseded.
    ond_whisper_finalize_clip(w(), 3);
    EXPECT_EQ(ond_whisper_translate_english(w()), 1);
    EXPECT_EQ(text(), "");

    EXPECT_EQ(ond_whisper_transcribe(w(), clip3s_.data(), 48000, "de", "en"), 0) << "clip 0 cannot be superseded";
    EXPECT_NE(text(), "");
    EXPECT_FLOAT_EQ(ond_whisper_draft_confidence(w()), 0.0f) << "a final decode has no draft confidence";
}

TEST_F(OndWhisperComponentTest, CancelFailsEverythingUntilReset) {
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    ond_whisper_cancel(w());
    EXPECT_EQ(ond_whisper_decode_source(w()), -1);
    EXPECT_EQ(ond_whisper_translate_english(w()), -1);
    EXPECT_EQ(ond_whisper_stream_english(w(), nullptr, nullptr), -1);
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), -1);
    EXPECT_EQ(ond_whisper_transcribe(w(), clip3s_.data(), 48000, "de", "en"), -1);
    EXPECT_EQ(text(), "");

    ond_whisper_finalize_clip(w(), 9);
    ond_whisper_reset_segment(w());
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 9}), 0)
        << "reset also clears the finalised clip";
    EXPECT_EQ(ond_whisper_decode_source(w()), 0);
    EXPECT_NE(text(), "");
}

// Holds the decoding thread inside its first prefix publication until the
// test thread has finalised the clip.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool finished = false;
    bool released = false;
    int publications = 0;
};

void holdFirstPublication(const char *, void *user_data) {
    auto *gate = static_cast<Gate *>(user_data);
    std::unique_lock lock(gate->mutex);
    if (++gate->publications == 1) {
        gate->inside = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->released; });
    }
}

TEST_F(OndWhisperComponentTest, FinalisingFromAnotherThreadStopsTheRunningPartial) {
    // On this clip the model's English is whole words from the first token on.
    const std::vector<float> clip = voiceLike(48000, 4);
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip.data(), 48000, Clip{.id = 7}), 0);

    Gate gate;
    int result = 99;
    std::thread decoding([&] {
        result = ond_whisper_stream_english(w(), holdFirstPublication, &gate);
        std::lock_guard lock(gate.mutex);
        gate.finished = true;
        gate.changed.notify_all();
    });
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.inside || gate.finished; });
        ond_whisper_finalize_clip(w(), 7);
        gate.released = true;
        gate.changed.notify_all();
    }
    decoding.join();

    ASSERT_EQ(gate.publications, 1) << "the decode published nothing it could be held in";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 7}), 1);
    EXPECT_EQ(ond_whisper_transcribe_stream(w(), clip3s_.data(), 48000, Clip{.id = 8}), 0);
    EXPECT_NE(text(), "");
}

void collect(const char *text, void *user_data) {
    static_cast<std::vector<std::string> *>(user_data)->emplace_back(text);
}

TEST_F(OndWhisperComponentTest, StreamedEnglishPrefixesAreWholeWordsThatGrow) {
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.finalClip = true, .id = 11}), 0);
    std::vector<std::string> prefixes;
    ASSERT_EQ(ond_whisper_stream_english(w(), collect, &prefixes), 0);
    const std::string english = text();

    ASSERT_FALSE(prefixes.empty());
    // This model loops: prefixes are published while the repeats are still
    // growing, and the final English keeps one occurrence of the loop. So a
    // prefix is a prefix of the final English, or (once into the repeats) the
    // final English is a prefix of it.
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        SCOPED_TRACE(prefixes[i]);
        const std::size_t common = std::min(prefixes[i].size(), english.size());
        ASSERT_EQ(english.compare(0, common, prefixes[i], 0, common), 0) << "agrees with the final English";
        if (prefixes[i].size() < english.size()) {
            EXPECT_NE(std::string(" \t\n").find(english[prefixes[i].size()]), std::string::npos)
                << "ends where a word ends";
        }
        if (i > 0) {
            EXPECT_GT(prefixes[i].size(), prefixes[i - 1].size());
        }
    }
    EXPECT_FLOAT_EQ(ond_whisper_draft_confidence(w()), 0.0f);

    // Here the model strings word pieces together without a single space: a
    // word that never ends is never published.
    prefixes.clear();
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.id = 12}), 0);
    ASSERT_EQ(ond_whisper_stream_english(w(), collect, &prefixes), 0);
    ASSERT_EQ(text().find_first_of(" \t\n"), std::string::npos) << text();
    EXPECT_TRUE(prefixes.empty());
}

TEST_F(OndWhisperComponentTest, ClipIsEncodedOnceForDetectionAndEveryDecode) {
    ASSERT_EQ(encoderRuns(w()), 0);
    // "de" spoken, "en" target: language detection runs in prepare.
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    ASSERT_EQ(ond_whisper_decode_source(w()), 0);
    ASSERT_EQ(ond_whisper_translate_english(w()), 0);
    EXPECT_EQ(encoderRuns(w()), 1);

    // A new clip of the same length and context must not reuse the old result.
    const std::vector<float> other = voiceLike(48000, 3);
    ASSERT_EQ(ond_whisper_prepare_stream(w(), other.data(), 48000, Clip{}), 0);
    ASSERT_EQ(ond_whisper_decode_source(w()), 0);
    EXPECT_EQ(encoderRuns(w()), 2);

    // The baseline the benchmarks compare with: every decode encodes again.
    setEncoderReuse(w(), false);
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    ASSERT_EQ(ond_whisper_decode_source(w()), 0);
    ASSERT_EQ(ond_whisper_translate_english(w()), 0);
    EXPECT_EQ(encoderRuns(w()), 5);
}

void countTick(void *user_data) {
    ++*static_cast<int *>(user_data);
}

// Whether some word of `text` comes `times` times in a row.
bool repeatsAWord(const std::string &text, int times) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    int run = 1;
    for (std::size_t i = 1; i < words.size(); ++i) {
        run = words[i] == words[i - 1] ? run + 1 : 1;
        if (run >= times) return true;
    }
    return false;
}

TEST_F(OndWhisperComponentTest, LoopingFinalsEndEarlyWithTheTextBeforeTheLoop) {
    // This model loops on every clip; unguarded, a final decodes up to
    // whisper's limit of 220 tokens. Transcription and English alike end
    // within the final's budget and keep one occurrence of the loop.
    int ticks = 0;
    ond_whisper_set_step_callback(w(), countTick, &ticks);
    const int budget = finalTokenBudget(48000);
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "transcription");
        ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{.finalClip = true}), 0);
        ticks = 0;
        ASSERT_EQ(english ? ond_whisper_translate_english(w()) : ond_whisper_decode_source(w()), 0);
        EXPECT_NE(lastDecodeStop(w()), DecodeStop::none);
        // The encoder run, the prompt, and one pass per token.
        EXPECT_LE(ticks, budget + 2);
        EXPECT_NE(text(), "");
        EXPECT_FALSE(repeatsAWord(text(), 4)) << text();
    }
    ond_whisper_set_step_callback(w(), nullptr, nullptr);
}

TEST_F(OndWhisperComponentTest, EveryFinishedStepTicks) {
    int ticks = 0;
    ond_whisper_set_step_callback(w(), countTick, &ticks);
    // "de" spoken, "en" target: the spectrogram, then the language detection.
    ASSERT_EQ(ond_whisper_prepare_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    EXPECT_EQ(ticks, 2);

    // A partial on this model loops or runs into its token budget: the
    // encoder run (served from the cache), the prompt, and one pass per token,
    // at least the 12 tokens of the shortest loop.
    ticks = 0;
    ASSERT_EQ(ond_whisper_decode_source(w()), 0);
    ASSERT_NE(lastDecodeStop(w()), DecodeStop::none);
    const int budget = planClip(48000, false, false, 1500).maxTokens;
    ASSERT_GT(budget, 0);
    EXPECT_GE(ticks, 12 + 2);
    EXPECT_LE(ticks, budget + 2);

    ond_whisper_set_step_callback(w(), nullptr, nullptr);
    ticks = 0;
    ASSERT_EQ(ond_whisper_transcribe_stream(w(), clip3s_.data(), 48000, Clip{}), 0);
    EXPECT_EQ(ticks, 0);
}

} // namespace
} // namespace ondine
