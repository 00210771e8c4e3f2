/*
 * Component tests of PlaybackStreamTap and CapturableApplication against the fixture's audio
 * server. They check which playing applications are listed and in what order, which starts are
 * refused with a sentence for the user, and that a stop racing a start leaves no recording stream
 * behind. Refusals are also checked on the server side, by counting recording streams through
 * pactl. The race test runs start and stop on two threads, logs each outcome in an EventLog, and
 * uses the thread probes to act while the stop is blocked.
 */
#include "capture/PlaybackStreamTap.h"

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
using testing::currentThreadID;
using testing::EventLog;
using testing::openSockets;
using testing::waitUntil;
using testing::waitUntilBlocked;

class PlaybackStreamTapTest : public CaptureServerTest {
protected:
    // Callbacks that discard audio and failures, for tests that only look at whether the tap
    // starts and what the server records.
    PlaybackStreamTap::OnBuffer ignoreBuffers() {
        return [](AudioBuffer) {};
    }
    PlaybackStreamTap::OnFailure ignoreFailures() {
        return [](const std::string&) {};
    }
    // Counts the lines of pactl's short listing of source outputs, one per recording stream; an
    // empty listing counts zero.
    std::size_t recordingStreams() {
        const std::string list = server.pactlOutput({"list", "short", "source-outputs"});
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
    }
};

// Two processes share the identifier player-two, so three players give two applications. The order
// is natural in the names: a plain string comparison would put "Player 10" first, because '1'
// sorts before '2'.
TEST_F(PlaybackStreamTapTest, ListsThePlayingApplicationsOncePerIdentifierInNaturalOrderWithoutOndine) {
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
    // canonical resolves the /proc exe link, so the path must be the real program file.
    EXPECT_EQ(applications[1].programPath, std::filesystem::canonical("/proc/" + std::to_string(ten->pid()) + "/exe"));

    auto client = PulseClient::connect();
    EXPECT_EQ(PlaybackStreamTap::processes(*client, applications[0]).size(), 2u);
}

TEST_F(PlaybackStreamTapTest, AnApplicationWithoutPlaybackStreamsIsAskedToPlayAudio) {
    PlaybackStreamTap tap;
    try {
        // No process plays with this identifier, so the start is refused before anything records.
        tap.start(CapturableApplication{"quiet-player", "Quiet Player", {}, 0}, ignoreBuffers(), ignoreFailures());
        FAIL() << "the tap started";
    } catch (const TapError& error) {
        EXPECT_EQ(error.message(), "Play audio in Quiet Player, then start captions again.");
    }
    EXPECT_EQ(recordingStreams(), 0u);
}

TEST_F(PlaybackStreamTapTest, StartingTwiceIsRefused) {
    PlaybackStreamTap tap;
    // The second start is refused, and the first keeps its single recording stream.
    tap.start(std::nullopt, ignoreBuffers(), ignoreFailures());
    try {
        tap.start(std::nullopt, ignoreBuffers(), ignoreFailures());
        FAIL() << "the tap started twice";
    } catch (const TapError& error) {
        EXPECT_EQ(error.message(), "System audio is already active.");
    }
    EXPECT_EQ(recordingStreams(), 1u);
}

TEST_F(PlaybackStreamTapTest, AStopDuringTheStartLeavesNothingBehind) {
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    ASSERT_TRUE(waitForPlaybackStreams(1));
    const CapturableApplication application{"tone-a", "Tone A", {}, a->pid()};

    // The first round pauses the server before the start, which it then
    // holds in its connection: the stop surely comes during the start. Later
    // rounds stop at other points of the start, or after it.
    for (int round = 0; round < 5; ++round) {
        PlaybackStreamTap tap;
        EventLog log;
        std::atomic<bool> startingBegan{false};
        std::atomic<pid_t> stoppingThread{0};
        // SIGSTOP freezes the server, so the start's connection waits inside it.
        if (round == 0) server.pause();
        // Taken before the start, so one more socket later shows that the start is connecting.
        const std::size_t sockets = openSockets();
        std::jthread starting([&] {
            startingBegan = true;
            try {
                tap.start(application, ignoreBuffers(), ignoreFailures());
                log.add("started");
            } catch (const TaskCancelled&) {
                log.add("start cancelled");
            } catch (const std::exception& error) {
                log.add(std::string("start failed: ") + error.what());
            }
        });
        ASSERT_TRUE(waitUntil([&] { return startingBegan.load(); }));
        if (round == 0) {
            // Waits until the start is stuck on the frozen server, or has already ended.
            EXPECT_TRUE(waitUntil([&] { return openSockets() > sockets || !log.events().empty(); }));
        } else {
            // Rounds 1 to 4 wait 3, 6, 9 and 12 ms, landing the stop at other points of the start
            // or after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        }
        std::jthread stopping([&] {
            // Recorded for waitUntilBlocked, which reads this thread's kernel state.
            stoppingThread = currentThreadID();
            tap.stop();
            log.add("stopped");
        });
        if (round == 0) {
            ASSERT_TRUE(waitUntil([&] { return stoppingThread != 0; }));
            // The stop waits for the start, which it overtakes (each thread
            // notes its end only after the other may have noted its own).
            EXPECT_TRUE(waitUntilBlocked(stoppingThread, [&] { return log.contains("stopped"); }))
                << ::testing::PrintToString(log.events());
            // Lets the held request finish, so the start sees it was cancelled and both joins can
            // return.
            server.resume();
        }
        starting.join();
        stopping.join();
        if (round == 0) {
            EXPECT_THAT(log.events(), ::testing::UnorderedElementsAre("start cancelled", "stopped"));
        } else {
            // Whichever came first.
            EXPECT_THAT(log.events(), ::testing::AnyOf(::testing::UnorderedElementsAre("start cancelled", "stopped"),
                                                       ::testing::UnorderedElementsAre("started", "stopped")))
                << "round " << round;
        }
        // Nothing records now, and the tap stays stopped.
        EXPECT_TRUE(waitUntil([&] { return recordingStreams() == 0; })) << "round " << round;
        // A stopped tap stays stopped: a later start throws TaskCancelled instead of recording
        // again.
        EXPECT_THROW(tap.start(application, ignoreBuffers(), ignoreFailures()), TaskCancelled);
    }
}

}  // namespace
}  // namespace ondine
