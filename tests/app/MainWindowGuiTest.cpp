// The main window as people use it: real QML over a controller with
// scripted engines, driven by the keyboard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "PanelFixture.h"

namespace ondine {
namespace {

using testing::PanelFixture;
using testing::processFor;
using testing::processUntil;

class MainWindowGuiTest : public PanelFixture {};

TEST_F(MainWindowGuiTest, FirstLaunchWithoutAModelOffersToSetUpWhisper) {
    scripted->models->installed.clear();
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    EXPECT_EQ(window->body(), QStringLiteral("setUpWhisper"));
    EXPECT_FALSE(window->startEnabled());
    windowScreenshot(QStringLiteral("window-first-launch"));
}

TEST_F(MainWindowGuiTest, ReadyToStart) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    EXPECT_EQ(window->body(), QStringLiteral("chooseLanguages"));
    EXPECT_TRUE(window->startEnabled());
    windowScreenshot(QStringLiteral("window-ready"));
}

}  // namespace
}  // namespace ondine
