// The floating panel as the window manager sees it: above other windows,
// never given the keyboard focus, not even when clicked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QScreen>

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

class FloatingPanelWindowTest : public PanelFixture {
protected:
    // Another application's window, with the focus.
    void otherApplicationActive(QRasterWindow& other) {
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
    }
    // Waits until the window manager has written what `expected` names into
    // the panel's property.
    bool propertyHolds(const char* name, const std::vector<std::string>& expected) {
        return processUntil(
            [&] {
                const std::string value = property(panel()->winId(), name);
                for (const std::string& part : expected) {
                    if (value.find(part) == std::string::npos) return false;
                }
                return true;
            },
            30000);
    }
    void showPanel() {
        make().setFloatingCaptions(true);
        ASSERT_TRUE(processUntil([&] { return panel() && panel()->isExposed(); }, 30000));
    }
};

TEST_F(FloatingPanelWindowTest, StaysAboveOtherWindowsOnEveryWorkspaceAndNeverTakesTheirFocus) {
    QRasterWindow other;
    otherApplicationActive(other);
    showPanel();

    // Above, on every workspace, out of the task bar. Openbox keeps a window
    // on every workspace by its desktop (0xFFFFFFFF) and leaves STICKY out of
    // the state it writes back.
    EXPECT_TRUE(propertyHolds("_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}))
        << property(panel()->winId(), "_NET_WM_STATE");
    EXPECT_TRUE(propertyHolds("_NET_WM_DESKTOP", {"4294967295"})) << property(panel()->winId(), "_NET_WM_DESKTOP");
    // An ordinary window of its own: not a utility window tied to the main window.
    EXPECT_THAT(property(panel()->winId(), "_NET_WM_WINDOW_TYPE"), ::testing::Not(::testing::HasSubstr("UTILITY")));
    EXPECT_THAT(property(panel()->winId(), "WM_TRANSIENT_FOR"), ::testing::HasSubstr("not found"));
    EXPECT_THAT(property(panel()->winId(), "WM_HINTS"),
                ::testing::HasSubstr("Client accepts input or input focus: False"));
    // Mapped and visible while the other application is the active one.
    EXPECT_THAT(commandOutput("xwininfo -id " + hex(panel()->winId())), ::testing::HasSubstr("IsViewable"));
    EXPECT_THAT(commandOutput("xprop -root _NET_ACTIVE_WINDOW"), ::testing::HasSubstr(hex(other.winId())));
    EXPECT_TRUE(other.isActive());
    EXPECT_FALSE(panel()->isActive());

    // A click on the panel (its expand button) works without taking the focus.
    const QPoint button = panel()->mapToGlobal(QPoint(panel()->width() - 34, 12));
    commandOutput("xdotool mousemove " + std::to_string(button.x()) + " " + std::to_string(button.y()) + " click 1");
    ASSERT_TRUE(processUntil([&] { return view() && view()->expanded(); }));
    // The window manager has seen the click once the expanded frame is on screen.
    ASSERT_TRUE(processUntil([&] { return panel()->geometry() == panel()->screen()->availableGeometry(); }, 30000));
    EXPECT_THAT(commandOutput("xprop -root _NET_ACTIVE_WINDOW"), ::testing::HasSubstr(hex(other.winId())));
    EXPECT_TRUE(other.isActive());
    EXPECT_THAT(commandOutput("xwininfo -id " + hex(panel()->winId())), ::testing::HasSubstr("IsViewable"));
}

TEST_F(FloatingPanelWindowTest, WithoutACompositorThePanelIsOpaqueWithSquareCorners) {
    appearance.setBackgroundOpacity(0);  // would be a black box without a compositor
    showPanel();
    ASSERT_NE(view(), nullptr);
    EXPECT_FALSE(view()->composited());
    settle();
    // What the X server shows, not what the scene would draw.
    const QRect frame = panel()->geometry();
    const QImage shown = panel()->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(shown.isNull());
    // The corner and the middle are the panel's dark blue, not black.
    for (const QPoint at : {QPoint(1, 1), QPoint(frame.width() / 2, frame.height() - 4)}) {
        const QColor pixel = shown.pixelColor(at);
        EXPECT_GT(pixel.blue() + pixel.green(), 30) << at.x() << "," << at.y() << " is " << pixel.name().toStdString();
    }
    if (const char* screenshots = std::getenv("ONDINE_SCREENSHOTS")) {
        QDir().mkpath(QString::fromUtf8(screenshots));
        EXPECT_TRUE(shown.save(QString::fromUtf8(screenshots) + QStringLiteral("/floating-without-compositor.png")));
    }
}

}  // namespace
}  // namespace ondine
