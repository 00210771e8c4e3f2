// Tests of what a window manager sees of Ondine's windows run on a private X
// server (Xvfb) with a real EWMH window manager (Openbox), so that staying on
// top and focus are decided the way a desktop decides them.

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "CommandOutput.h"
#include "capture/PrivatePulseServer.h"
#include "platform/TemporaryFolder.h"

namespace {

using ondine::testing::ChildProcess;
using ondine::testing::commandOutput;


bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ondine::TemporaryFolder folder;
    const auto displayFile = folder.path() / "display";
    // -displayfd picks a free display and prints its number.
    // No compositing manager runs.
    ChildProcess server({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                        displayFile);
    std::string display;
    if (!waitFor([&] {
            std::ifstream in(displayFile);
            return static_cast<bool>(in >> display);
        })) {
        std::cerr << "Xvfb did not start.\n";
        return 1;
    }
    display = ":" + display;
    ::setenv("DISPLAY", display.c_str(), 1);
    ChildProcess manager({"openbox", "--sm-disable"}, {{"DISPLAY", display}}, folder.path() / "openbox.log");
    if (!waitFor([] { return commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                             std::string::npos; })) {
        std::cerr << "The window manager did not start on " << display << ".\n";
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QGuiApplication application(argc, argv);
        QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
        result = RUN_ALL_TESTS();
    }
    manager.kill(SIGTERM);
    server.kill(SIGTERM);
    return result;
}
