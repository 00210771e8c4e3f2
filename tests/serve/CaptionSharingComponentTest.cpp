// The desktop application's "Share captions on this computer": the server
// runs while the setting is on, follows the conversation, and says why when
// it cannot start.

#include "CaptionSharing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CaptionClients.h"
#include "serve/CaptionServer.h"
#include "session/SessionFixture.h"

namespace ondine {
namespace {

using Json = nlohmann::json;

class CaptionSharingTest : public testing::SessionFixture {};

std::uint16_t portOf(const QString& address) {
    return static_cast<std::uint16_t>(address.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toUInt());
}

TEST_F(CaptionSharingTest, TheServerRunsWhileTheSettingIsOnAndFollowsTheConversation) {
    SessionController& controller = make();
    // The last argument is the port, and 0 is passed here. The test never assumes a port; it reads
    // the one in use back from the address with portOf.
    CaptionSharing sharing(controller, queue, defaults, 0);
    EXPECT_FALSE(sharing.enabled());
    EXPECT_TRUE(sharing.address().isEmpty());

    int changes = 0;
    QObject::connect(&sharing, &CaptionSharing::changed, [&] { ++changes; });
    sharing.setEnabled(true);
    // A single setEnabled(true) must emit changed exactly once. It must also store true under
    // kPreferenceKey, so the setting survives a restart.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(defaults.getBool(CaptionSharing::kPreferenceKey), true);
    ASSERT_TRUE(sharing.address().startsWith(QStringLiteral("http://localhost:"))) << sharing.address().toStdString();
    EXPECT_TRUE(sharing.address().endsWith(QStringLiteral("/overlay")));
    const std::uint16_t port = portOf(sharing.address());
    EXPECT_EQ(testing::statusOf(testing::get(port, "/overlay")), 200);

    testing::CaptionClients client(port, 1);
    ASSERT_TRUE(client.waitForMessages(1));
    // An edit to the controller's conversation must reach a connected client as a message after
    // the initial one.
    controller.editLedger([](CaptionLedger& ledger) {
        ledger.receive("Buenos días", true, CaptionLanguage::spanish, CaptionLanguage::english);
    });
    ASSERT_TRUE(client.waitForMessages(2));
    EXPECT_EQ(Json::parse(client.received(0)[1].text)["current"]["original"], "Buenos días");

    sharing.setEnabled(false);
    // Turning the setting off must close connections that are already open, not only stop the
    // server from accepting new ones.
    EXPECT_TRUE(client.waitForClosed());
    EXPECT_TRUE(sharing.address().isEmpty());
    EXPECT_EQ(defaults.getBool(CaptionSharing::kPreferenceKey), false);
}

TEST_F(CaptionSharingTest, ATakenPortIsShownAsTheProblemAndTheSettingStaysOn) {
    SessionController& controller = make();
    CaptionServer::Options options;
    options.port = 0;
    // This server holds the port, so CaptionSharing cannot bind it.
    CaptionServer holder(queue, options, nullptr);
    defaults.setBool(CaptionSharing::kPreferenceKey, true);

    CaptionSharing sharing(controller, queue, defaults, holder.port());
    // The stored preference stays on and the address stays empty. The reason is given only through
    // problem(), as one sentence that names the port.
    EXPECT_TRUE(sharing.enabled());
    EXPECT_TRUE(sharing.address().isEmpty());
    EXPECT_EQ(sharing.problem().toStdString(), "Port " + std::to_string(holder.port()) +
                                                   " is already in use on this computer; choose another port for "
                                                   "the caption server.");
}

}  // namespace
}  // namespace ondine
