// The floating panel as the window manager sees it: above other windows,
// never given the keyboard focus, not even when clicked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRasterWindow>

#include <cstdio>

#include "CommandOutput.h"
#include "PanelFixture.h"

namespace ondine {
namespace {

using testing::commandOutput;
using testing::PanelFixture;
using testing::processFor;
using testing::processUntil;


std::string hex(WId window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(window));
    return text;
}

std::string property(WId window, const char* name) {
    return commandOutput("xprop -id " + hex(window) + " " + name);
}

class FloatingPanelWindowTest : public PanelFixture {};

TEST_F(FloatingPanelWindowTest, StaysAboveOtherWindowsAndNeverTakesTheirFocus) {
    // Another application's window, with the focus.
    QRasterWindow other;
    other.setTitle(QStringLiteral("Video call"));
    other.resize(640, 480);
    other.show();
    // The window manager may map the window after the first request on a
    // busy machine: ask again until it is active.
    ASSERT_TRUE(processUntil(
        [&] {
            if (!other.isActive()) other.requestActivate();
            return other.isActive();
        },
        30000));

    make().setFloatingCaptions(true);
    ASSERT_TRUE(processUntil([&] { return panel() && panel()->isExposed(); }, 30000));
    processFor(300);  // time for the window manager to act on the new window

    EXPECT_THAT(property(panel()->winId(), "_NET_WM_STATE"), ::testing::HasSubstr("_NET_WM_STATE_ABOVE"));
    EXPECT_THAT(property(panel()->winId(), "WM_HINTS"),
                ::testing::HasSubstr("Client accepts input or input focus: False"));
    EXPECT_THAT(commandOutput("xprop -root _NET_ACTIVE_WINDOW"), ::testing::HasSubstr(hex(other.winId())));
    EXPECT_TRUE(other.isActive());
    EXPECT_FALSE(panel()->isActive());

    // A click on the panel (its expand button) works without taking the focus.
    const QPoint button = panel()->mapToGlobal(QPoint(panel()->width() - 34, 12));
    commandOutput("xdotool mousemove " + std::to_string(button.x()) + " " + std::to_string(button.y()) + " click 1");
    ASSERT_TRUE(processUntil([&] { return view() && view()->expanded(); }));
    processFor(200);
    EXPECT_THAT(commandOutput("xprop -root _NET_ACTIVE_WINDOW"), ::testing::HasSubstr(hex(other.winId())));
    EXPECT_TRUE(other.isActive());
}

}  // namespace
}  // namespace ondine
