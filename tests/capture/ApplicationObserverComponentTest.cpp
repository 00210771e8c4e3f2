#include "capture/ApplicationObserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/CaptureServerFixture.h"
#include "capture/ConcurrencyProbes.h"
#include "platform/Task.h"

namespace ondine {
namespace {

using testing::CaptureServerTest;
using testing::currentThreadID;
using testing::EventLog;
using testing::openSockets;
using testing::waitUntil;
using testing::waitUntilBlocked;

class ApplicationObserverTest : public CaptureServerTest {
protected:
    // How many connections this process has open to the server.
    std::size_t ownConnections() {
        const std::string list = server.pactlOutput({"list", "clients"});
        const std::string mark = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
        std::size_t count = 0;
        for (auto at = list.find(mark); at != std::string::npos; at = list.find(mark, at + 1)) ++count;
        return count;
    }
};

TEST_F(ApplicationObserverTest, AStopDuringTheStartWaitsForItAndLeavesNothingWatching) {
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    ASSERT_TRUE(waitForPlaybackStreams(1));
    EventLog log;
    ApplicationObserver observer({"tone-a", "Tone A", {}, a->pid()}, [&] { log.add("closed"); });

    // The paused server holds the start in its connection, so the stop
    // comes while the start runs, on another thread.
    server.pause();
    const std::size_t sockets = openSockets();
    std::atomic<pid_t> stoppingThread{0};
    std::jthread starting([&] {
        try {
            observer.start();
            log.add("started");
        } catch (const TaskCancelled&) {
            log.add("start cancelled");
        } catch (const std::exception& error) {
            log.add(std::string("start failed: ") + error.what());
        }
    });
    EXPECT_TRUE(waitUntil([&] { return openSockets() > sockets || !log.events().empty(); }));
    std::jthread stopping([&] {
        stoppingThread = currentThreadID();
        observer.stop();
        log.add("stopped");
    });
    EXPECT_TRUE(waitUntil([&] { return stoppingThread != 0; }));
    // The stop waits for the start…
    EXPECT_TRUE(waitUntilBlocked(stoppingThread, [&] { return log.contains("stopped"); }))
        << ::testing::PrintToString(log.events());
    server.resume();
    starting.join();
    stopping.join();

    // … which it overtook: the start ends cancelled and nothing is left
    // watching. (Each thread notes its end only after the other may have
    // noted its own.)
    EXPECT_THAT(log.events(), ::testing::UnorderedElementsAre("start cancelled", "stopped"));
    EXPECT_TRUE(waitUntil([&] { return ownConnections() == 0; }));
    EXPECT_THROW(observer.start(), TaskCancelled);
}

}  // namespace
}  // namespace ondine
