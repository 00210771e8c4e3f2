// A hundred clients watching a minute of captions at ten changes a second:
// every client gets every message, in order, and none is dropped. It runs
// in real time (about 62 s), so it has a ctest entry and label of its own.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "CaptionClients.h"
#include "ServeTestLines.h"
#include "serve/CaptionFeed.h"
#include "serve/CaptionServer.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;

TEST(CaptionServerLoadTest, AHundredClientsGetEveryOneOfTenChangesASecondForAMinute) {
    constexpr std::size_t kClients = 100;
    constexpr int kChanges = 600;
    ManualQueue queue;
    CaptionServer::Options options;
    options.port = 0;
    CaptionServer server(queue, options, nullptr);
    CaptionFeed feed;
    testing::SpokenLedger spoken;

    testing::CaptionClients clients(server.port(), kClients);
    ASSERT_TRUE(clients.waitForMessages(1));

    // A phrase grows word by word and is finished every tenth change, as captions do.
    auto next = std::chrono::steady_clock::now();
    Uuid id = Uuid::random();
    std::string phrase;
    for (int change = 1; change <= kChanges; ++change) {
        phrase += (phrase.empty() ? "" : " ") + std::string("palabra") + std::to_string(change);
        const bool finished = change % 10 == 0;
        spoken.say(phrase, finished, id, change * 100, change * 100 + 100);
        if (finished) {
            spoken.ledger.archiveCurrent();
            id = Uuid::random();
            phrase.clear();
        }
        auto update = feed.update(spoken.ledger);
        ASSERT_TRUE(update);
        server.publish(std::move(update->change), std::move(update->state));
        next += 100ms;
        std::this_thread::sleep_until(next);
    }

    ASSERT_TRUE(clients.waitForMessages(kChanges + 1, 30s));
    for (std::size_t c = 0; c < kClients; ++c) {
        const auto received = clients.received(c);
        ASSERT_EQ(received.size(), static_cast<std::size_t>(kChanges) + 1) << "client " << c;
        EXPECT_EQ(nlohmann::json::parse(received[0].text)["type"], "state");
        for (int i = 1; i <= kChanges; ++i) {
            const auto message = nlohmann::json::parse(received[static_cast<std::size_t>(i)].text);
            ASSERT_EQ(message["seq"], i) << "client " << c << " lost or reordered a change";
        }
        EXPECT_FALSE(clients.closed(c));
    }
    EXPECT_EQ(server.counters().droppedClients, 0u);
    EXPECT_EQ(server.counters().clients, kClients);
}

}  // namespace
}  // namespace ondine
