/*
 * Component tests that write WAV files with libsndfile into a fresh temporary folder, run
 * `ondine-cli segment` on them through CliProcess, and check its JSON lines on stdout. At 16 kHz
 * mono the lines must match WhisperSegmenter's own clips exactly. Other formats are checked
 * against expected millisecond ranges, real speech by its utterance count, and bad input by its
 * exit status 2 and stderr message. Needs ONDINE_BUILD_DIR, and espeak-ng for the speech test.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "whisper-segmenter/CliProcess.h"
#include "whisper/segmenter/WhisperSegmenter.h"

namespace ondine {
namespace {

using testing::CliProcess;

class SegmentCommandTest : public ::testing::Test {
protected:
    std::filesystem::path folder;

    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "ondine-segment-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes interleaved float samples as a WAV file.
    std::filesystem::path writeWav(const std::string& name, const std::vector<float>& samples, int rate, int channels) {
        const auto path = folder / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr);
        // The frame count is the sample count divided by channels: interleaved stereo uses two
        // samples per frame.
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
        sf_close(file);
        return path;
    }
};

// Phrases and pauses: 1 s quiet, 2 s tone, 1 s quiet, 1.5 s tone ending the
// file in the middle of a 10 ms chunk, so the last utterance comes from finish.
std::vector<float> phrases(int rate) {
    std::vector<float> out;
    const auto add = [&](double seconds, float amplitude) {
        const auto count = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(amplitude * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / rate)));
        }
    };
    add(1.0, 0.0f);
    add(2.0, 0.2f);
    add(1.0, 0.0f);
    // The 100 extra samples at 16 kHz fall short of a 160-sample 10 ms chunk, which leaves the end
    // to finish.
    add(1.5 + 100.0 / 16000.0, 0.2f);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string expectedLine(const WhisperClip& clip) {
    // The CLI must print these fields in exactly this order and spacing, since whole lines are
    // compared.
    return "{\"id\": " + std::to_string(clip.id) + ", \"final\": " + (clip.final ? "true" : "false") +
           ", \"start_ms\": " + std::to_string(clip.audioRange.lower) + ", \"end_ms\": " +
           std::to_string(clip.audioRange.upper) + ", \"samples\": " + std::to_string(clip.samples.size()) + "}";
}

TEST_F(SegmentCommandTest, A16kMonoFileGivesExactlyTheSegmentersClips) {
    const std::vector<float> signal = phrases(16000);
    const auto file = writeWav("mono16k.wav", signal, 16000, 1);

    // For every mode the CLI output must equal the segmenter's clips line for line; more than four
    // clips means partial clips are included.
    for (const CaptionPerformanceMode mode : CaptionPerformanceMode::allCases) {
        WhisperSegmenter segmenter(mode);
        std::vector<std::string> expected;
        const auto collect = [&](WhisperClip clip) { expected.push_back(expectedLine(clip)); };
        segmenter.feed(signal, collect);
        segmenter.finish(collect);
        ASSERT_GT(expected.size(), 4u);

        std::string name(mode.rawValue());
        // The --mode argument is the mode's raw value with its first letter lowercased.
        name[0] = static_cast<char>(std::tolower(name[0]));
        const auto result = CliProcess::run({"segment", "--mode", name, file.string()});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(lines(result.out), expected) << name;
    }
}

TEST_F(SegmentCommandTest, OtherFormatsAreConvertedFirst) {
    // The same phrases at 44.1 kHz in stereo: the same utterances, at
    // (nearly) the same places.
    std::vector<float> stereo;
    // Each sample is written to both channels, so downmixing gives back the same signal.
    for (const float sample : phrases(44100)) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    const auto result = CliProcess::run({"segment", writeWav("stereo44k.wav", stereo, 44100, 2).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> finals;
    for (const auto& line : lines(result.out)) {
        if (line.find("\"final\": true") != std::string::npos) finals.push_back(line);
    }
    ASSERT_EQ(finals.size(), 2u) << result.out;
    // The first tone spans 1 s to 3 s; the second check matches only the prefix "550" of end_ms,
    // which tolerates the last digit after resampling.
    EXPECT_NE(finals[0].find("\"id\": 1, \"final\": true, \"start_ms\": 1000, \"end_ms\": 3000"), std::string::npos)
        << finals[0];
    EXPECT_NE(finals[1].find("\"id\": 2, \"final\": true, \"start_ms\": 4000, \"end_ms\": 550"), std::string::npos)
        << finals[1];
}

TEST_F(SegmentCommandTest, RealSpeechWithAPauseGivesTwoUtterances) {
    const auto file = folder / "speech.wav";
    const std::string command =
        "espeak-ng -m -w '" + file.string() +
        "' '<speak>Good morning, everyone.<break time=\"1500ms\"/>Let us begin the meeting now.</speak>'";
    // espeak-ng writes a WAV with a 1500 ms pause between two sentences; the test expects exactly
    // two final utterances and no third id.
    ASSERT_EQ(std::system(command.c_str()), 0) << "espeak-ng is not installed";
    const auto result = CliProcess::run({"segment", file.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto output = lines(result.out);
    ASSERT_FALSE(output.empty());
    EXPECT_NE(result.out.find("\"id\": 1, \"final\": true"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"id\": 2, \"final\": true"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\"id\": 3,"), std::string::npos) << result.out;
}

TEST_F(SegmentCommandTest, BadInputIsRefusedWithOneSentence) {
    // 1600 silent samples is 0.1 s at 16 kHz, a valid file with nothing to segment.
    writeWav("ok.wav", std::vector<float>(1600, 0.0f), 16000, 1);
    std::ofstream(folder / "text.wav") << "not audio at all";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"segment", (folder / "missing.wav").string()}, "missing.wav"},
        {{"segment", (folder / "text.wav").string()}, "text.wav"},
        {{"segment", "--mode", "slow", (folder / "ok.wav").string()}, "unknown mode \"slow\""},
        {{"segment"}, "missing the audio file"},
    };
    for (const auto& c : cases) {
        const auto result = CliProcess::run(c.arguments);
        // Each refusal must exit with status 2, print nothing to stdout and name the problem on
        // stderr.
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_TRUE(result.out.empty()) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Silence is not an error: nothing to print.
    const auto quiet = CliProcess::run({"segment", (folder / "ok.wav").string()});
    // The silent file must exit 0 with empty output.
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

}  // namespace
}  // namespace ondine
