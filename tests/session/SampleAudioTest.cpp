/*
 * Tests SampleAudio::stream under a ManualQueue whose virtual clock the fixture advances by hand.
 * The fixture records each chunk's frame count, its delivery time and the samples fed. Separate
 * tests check how the feed ends: on reaching the end of the file, on cancellation, and on file
 * errors. A last test checks the built-in sample's format and length.
 */
#include "session/SampleAudio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "capture/AudioFixtures.h"
#include "platform/AudioFileError.h"
#include "platform/AudioFileReader.h"
#include "platform/TemporaryFolder.h"
#include "platform/TaskOutcome.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::startTask;

// One delivered buffer: its frame count and the queue's virtual time at delivery.
struct Chunk {
    std::uint32_t frames;
    Duration at;
};

class SampleAudioTest : public ::testing::Test {
protected:
    // Streams `file` in virtual time, 10 ms at a time, until it ends.
    std::shared_ptr<testing::TaskOutcome> stream(const std::filesystem::path& file) {
        // Only channel 0 is collected, which is the whole signal for the mono files written here.
        auto outcome = startTask(SampleAudio::stream(queue, file, [this](const AudioBuffer& b) {
            chunks.push_back({b.frameLength(), queue.now()});
            const auto s = b.samples<float>(0);
            fed.insert(fed.end(), s.begin(), s.end());
        }));
        while (!outcome->finished && queue.now() < Duration(10s)) queue.advance(10ms);
        return outcome;
    }

    TemporaryFolder folder;
    ManualQueue queue;
    std::vector<Chunk> chunks;
    std::vector<float> fed;
};

TEST_F(SampleAudioTest, FeedsAFileIn100MillisecondChunksAtRealTimeSpeed) {
    const auto file = folder.path() / "sample.wav";
    testing::writeWav(file, testing::sine(440, 2.05, 16000), 16000);

    const auto outcome = stream(file);
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->error, nullptr) << outcome->message();
    // 2.05 s at 16 kHz is 32800 frames: twenty full chunks of 1600 frames (100 ms each) and a last
    // chunk of 800.
    ASSERT_EQ(chunks.size(), 21u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].frames, i < 20 ? 1600u : 800u) << i;
        // Each chunk goes out when the audio before it has had time to play.
        EXPECT_EQ(chunks[i].at, Duration(100ms) * static_cast<int>(i)) << i;
    }
    // The last chunk goes out at 2000 ms and its 800 frames take 50 ms to play, so the feed ends
    // at 2050 ms, with one 10 ms step of slack.
    EXPECT_GE(queue.now(), Duration(2050ms));  // returns once the last chunk's time is up
    EXPECT_LT(queue.now(), Duration(2070ms));

    // What was fed is the file, sample for sample.
    AudioFileReader reader(file);
    // 40000 frames leaves room beyond the 32800 in the file.
    AudioBuffer whole(reader.processingFormat(), 40000);
    reader.read(whole);
    const auto expected = whole.samples<float>(0);
    EXPECT_TRUE(std::equal(fed.begin(), fed.end(), expected.begin(), expected.end()));
}

TEST_F(SampleAudioTest, StopsAtTheNextChunkWhenCancelled) {
    const auto file = folder.path() / "sample.wav";
    testing::writeWav(file, testing::sine(440, 2.0, 16000), 16000);
    bool cancelled = false;
    // The coroutine lambda takes its inputs as parameters, not captures. Parameters are kept in
    // the coroutine frame, while a temporary lambda's captures are not. The queue and chunks are
    // fixture members that outlive the task.
    auto handle = spawn([](MainQueue& q, std::filesystem::path f, std::vector<Chunk>& out, bool& stopped) -> Task<void> {
        try {
            auto feeding = SampleAudio::stream(q, f, [&](const AudioBuffer& b) { out.push_back({b.frameLength(), q.now()}); });
            co_await std::move(feeding);
        } catch (const TaskCancelled&) {
            stopped = true;
        }
    }(queue, file, chunks, cancelled));
    // Chunks go out at 0, 100, 200, 300 and 400 ms, so five have arrived by 450 ms.
    queue.advance(450ms);
    handle.cancel();
    // Without the cancel, another second would bring ten more chunks.
    queue.advance(1s);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(chunks.size(), 5u);
}

TEST_F(SampleAudioTest, FileProblemsEndTheFeedWithTheirSentence) {
    EXPECT_TRUE(stream(folder.path() / "missing.wav")->failedWith<AudioFileError>());

    // A file whose header promises more audio than it holds.
    const auto truncated = folder.path() / "truncated.flac";
    testing::writeWav(truncated, testing::sine(440, 1.0, 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Halving the file leaves the length promised by its header unmet.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    // Clears the chunks so the later check sees only what the truncated file fed.
    chunks.clear();
    const auto outcome = stream(truncated);
    ASSERT_TRUE(outcome->failedWith<AudioFileError>());
    EXPECT_EQ(outcome->message(), AudioFileError::corrupt(truncated).what());
    EXPECT_FALSE(chunks.empty());  // what could be read was fed first
}

TEST(BuiltInSampleTest, IsTenToTwentySecondsOfSixteenKilohertzMonoAudio) {
    // Found among the resources the way the program finds them.
    AudioFileReader reader(SampleAudio::builtInSample());
    EXPECT_EQ(reader.processingFormat().sampleRate, 16000);
    EXPECT_EQ(reader.processingFormat().channelCount, 1u);
    const double seconds = static_cast<double>(reader.length()) / reader.sampleRate();
    EXPECT_GE(seconds, 10);
    EXPECT_LE(seconds, 20);
}

}  // namespace
}  // namespace ondine
