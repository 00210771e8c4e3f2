/*
 * Runs the command-line tool as a child process with the private server's environment. It checks
 * stdout, stderr, the exit status and the recorded file for the apps and capture commands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/CaptureServerFixture.h"
#include "platform/AudioFileReader.h"
#include "whisper-segmenter/CliProcess.h"

namespace ondine {
namespace {

using testing::CliProcess;
using testing::toneLevel;

class CaptureCommandTest : public testing::CaptureServerTest {};

TEST_F(CaptureCommandTest, AppsListsThePlayingApplicationsWithTheirIdentifiers) {
    // With nothing playing, apps still exits with 0 and says so on stderr only.
    auto result = CliProcess::run({"apps"}, server.environment());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No application is playing audio right now.\n");

    const auto b = server.play(tone(1000), "tone-b", "Tone B");
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    ASSERT_TRUE(waitForPlaybackStreams(2));
    result = CliProcess::run({"apps"}, server.environment());
    EXPECT_EQ(result.status, 0);
    // Sorted, so tone-a comes first although it started second. Each line is id, tab, name.
    EXPECT_EQ(result.out, "tone-a\tTone A\ntone-b\tTone B\n");
}

TEST_F(CaptureCommandTest, RecordsOneApplicationAsSixteenKilohertzMono) {
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    const auto b = server.play(tone(1000), "tone-b", "Tone B");
    ASSERT_TRUE(waitForPlaybackStreams(2));
    const auto file = folder.path() / "heard.wav";
    const auto result = CliProcess::run({"capture", "--source", "app:tone-a", "--seconds", "3", "-o", file.string()},
                                        server.environment());
    ASSERT_EQ(result.status, 0) << result.err;
    // About -6 dBFS: the resampler may ring where the recording cuts into the tone.
    EXPECT_THAT(result.out, ::testing::MatchesRegex("Recorded [0-9.]+ s of tone-a in [0-9.]+ s into .*heard.wav; "
                                                    "the loudest sample is at -[56].[0-9] dBFS.\n"));

    AudioFileReader reader(file);
    EXPECT_EQ(reader.processingFormat().sampleRate, 16000);
    EXPECT_EQ(reader.processingFormat().channelCount, 1u);
    // 8000 frames are 0.5 s at 16 kHz, the window measured below.
    ASSERT_GE(reader.length(), 8000);  // the server hands a new recording over with some delay
    AudioBuffer audio(reader.processingFormat(), static_cast<std::uint32_t>(reader.length()));
    reader.read(audio);
    // The final 0.5 s, which lies well inside the tone.
    const auto samples = audio.samples<float>(0).last(8000);
    EXPECT_NEAR(toneLevel(samples, 440, 16000), 0.5, 0.05);
    EXPECT_LT(toneLevel(samples, 1000, 16000), 0.005);
}

TEST_F(CaptureCommandTest, FailuresAreOneSentenceAndExitStatusOne) {
    const auto file = folder.path() / "never.wav";
    // Nothing plays tone-a, so capture fails with status 1 and writes no file.
    auto result = CliProcess::run({"capture", "--source", "app:tone-a", "-o", file.string()}, server.environment());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Open the app you want to caption and select it under Application audio.\n");
    EXPECT_FALSE(std::filesystem::exists(file));

    result = CliProcess::run({"capture", "--source", "speakers", "-o", file.string()}, server.environment());
    // An unknown source name gives status 2, apart from the 1 used for runtime failures.
    EXPECT_EQ(result.status, 2);

    server.crash();
    // After the crash, both commands fail when connecting, with the same sentence.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"apps"},
                                                    {"capture", "--source", "microphone", "-o", file.string()}}) {
        result = CliProcess::run(command, server.environment());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Connecting to the audio server failed (audio server: Connection refused).\n");
    }
}

}  // namespace
}  // namespace ondine
