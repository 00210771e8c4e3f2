/*
 * The same component tests for ProcessTap, whose applications carry the program path as bundleURL.
 * Its race test is simpler: the stop runs on the test thread after a delay. The start's exception,
 * if any, is kept and checked after the join.
 */
#include "capture/ProcessTap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "capture/CaptureServerFixture.h"
#include "capture/TapError.h"
#include "platform/AudioPlayer.h"
#include "platform/Task.h"

namespace ondine {
namespace {

using testing::CaptureServerTest;
using testing::waitUntil;

class ProcessTapTest : public CaptureServerTest {
protected:
    ProcessTap::OnBuffer ignoreBuffers() {
        return [](AudioBuffer) {};
    }
    ProcessTap::OnFailure ignoreFailures() {
        return [](const std::string&) {};
    }
    // One newline-terminated line per recording stream in pactl's short listing.
    std::size_t recordingStreams() {
        const std::string list = server.pactlOutput({"list", "short", "source-outputs"});
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
    }
};

// Three players, two of them player-two, give two applications ordered naturally by name, so
// "Player 2" precedes "Player 10".
TEST_F(ProcessTapTest, ListsThePlayingApplicationsOncePerIdentifierInNaturalOrderWithoutOndine) {
    const auto ten = server.play(tone(440), "player-ten", "Player 10");
    const auto two = server.play(tone(440), "player-two", "Player 2");
    const auto twoAgain = server.play(tone(700), "player-two", "Player 2");
    AudioPlayer own(tone(1000));  // Ondine's own sound is not an application to capture
    own.play();
    ASSERT_TRUE(waitForPlaybackStreams(4));

    const auto applications = CapturableApplication::running();
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[0].id, "player-two");
    EXPECT_EQ(applications[0].name, "Player 2");
    EXPECT_EQ(applications[0].pid, two->pid());  // the first stream of the application
    EXPECT_EQ(applications[1].id, "player-ten");
    EXPECT_EQ(applications[1].name, "Player 10");
    EXPECT_EQ(applications[1].pid, ten->pid());
    EXPECT_EQ(applications[1].bundleURL, std::filesystem::canonical("/proc/" + std::to_string(ten->pid()) + "/exe"));

    auto client = PulseClient::connect();
    EXPECT_EQ(ProcessTap::processes(*client, applications[0]).size(), 2u);
}

TEST_F(ProcessTapTest, AnApplicationWithoutPlaybackStreamsIsAskedToPlayAudio) {
    ProcessTap tap;
    try {
        // Pid 0 and no playing stream: the start is refused with a sentence for the user, and
        // nothing records.
        tap.start(CapturableApplication{"quiet-player", "Quiet Player", {}, 0}, ignoreBuffers(), ignoreFailures());
        FAIL() << "the tap started";
    } catch (const TapError& error) {
        EXPECT_EQ(error.message(), "Play audio in Quiet Player, then start captions again.");
    }
    EXPECT_EQ(recordingStreams(), 0u);
}

TEST_F(ProcessTapTest, StartingTwiceIsRefused) {
    ProcessTap tap;
    // The second start is refused while the first keeps one recording stream.
    tap.start(std::nullopt, ignoreBuffers(), ignoreFailures());
    try {
        tap.start(std::nullopt, ignoreBuffers(), ignoreFailures());
        FAIL() << "the tap started twice";
    } catch (const TapError& error) {
        EXPECT_EQ(error.message(), "System audio is already active.");
    }
    EXPECT_EQ(recordingStreams(), 1u);
}

TEST_F(ProcessTapTest, AStopDuringTheStartLeavesNothingBehind) {
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    ASSERT_TRUE(waitForPlaybackStreams(1));
    const CapturableApplication application{"tone-a", "Tone A", {}, a->pid()};
    for (int round = 0; round < 5; ++round) {
        ProcessTap tap;
        // Set by the starting thread only when start throws, and read only after the join, so it
        // needs no lock.
        std::exception_ptr outcome;
        std::thread starting([&] {
            try {
                tap.start(application, ignoreBuffers(), ignoreFailures());
            } catch (...) {
                outcome = std::current_exception();
            }
        });
        // Delays of 0, 3, 6, 9 and 12 ms put the stop before, during or after the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        tap.stop();
        starting.join();
        // Whichever came first, nothing records now, and the tap stays stopped.
        EXPECT_TRUE(waitUntil([&] { return recordingStreams() == 0; })) << "round " << round;
        // Once stopped, the tap refuses to start again.
        EXPECT_THROW(tap.start(application, ignoreBuffers(), ignoreFailures()), TaskCancelled);
        // A start that did not finish first must have ended by cancellation, not by another error.
        if (outcome) {
            EXPECT_THROW(std::rethrow_exception(outcome), TaskCancelled);
        }
    }
}

}  // namespace
}  // namespace ondine
