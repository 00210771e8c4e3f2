/*
 * Restores and keeps the main window's position and size through the preferences store. The
 * constructor reads the saved frame, applies it only when it parses, lies on a screen attached now
 * and is usable there, and then watches every position and size change. Each change restarts a
 * short delay on the main queue, so a drag is written once after it stops; the destructor writes a
 * save that is still waiting.
 */
#include "MainWindowFrame.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <vector>

#include "ui/OverlayGeometry.h"

namespace ondine {

namespace {

// Each move or resize restarts this wait, so only the last frame of a drag is written.
constexpr auto kSaveDelay = std::chrono::milliseconds(400);

Rect toRect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

}  // namespace

MainWindowFrame::MainWindowFrame(QWindow& window, MainQueue& queue, PreferencesStore& preferences, QObject* parent)
    : QObject(parent), window_(&window), queue_(queue), preferences_(preferences) {
    const std::optional<std::string> stored = preferences_.getString(kFrameKey);
    // A stored string that does not parse is treated like no saved frame.
    const std::optional<Rect> saved = stored ? OverlayGeometry::parseFrame(*stored) : std::nullopt;
    if (saved) {
        std::vector<Rect> screens;
        for (QScreen* screen : QGuiApplication::screens()) screens.push_back(toRect(screen->availableGeometry()));
        // A frame left on a monitor that is gone is not restored: the window
        // keeps the place the window system gives it.
        const auto screen = OverlayGeometry::screenFor(saved, screens, std::nullopt);
        if (screen && OverlayGeometry::isUsableSavedFrame(*saved, screen)) {
            // Width and height are raised to the window's minimum size, so a frame saved smaller
            // still respects it.
            const QSize smallest = window.minimumSize();
            window.setGeometry(int(std::lround(saved->x)), int(std::lround(saved->y)),
                               std::max(int(std::lround(saved->width)), smallest.width()),
                               std::max(int(std::lround(saved->height)), smallest.height()));
        }
    }
    connect(&window, &QWindow::xChanged, this, &MainWindowFrame::scheduleSave);
    connect(&window, &QWindow::yChanged, this, &MainWindowFrame::scheduleSave);
    connect(&window, &QWindow::widthChanged, this, &MainWindowFrame::scheduleSave);
    connect(&window, &QWindow::heightChanged, this, &MainWindowFrame::scheduleSave);
}

MainWindowFrame::~MainWindowFrame() {
    // Without this, a change made within the last delay before destruction would not be written.
    if (savePending_) save();
}

void MainWindowFrame::scheduleSave() {
    // Cancelling the earlier callback before posting the new one is what restarts the delay.
    pendingSave_.cancel();
    savePending_ = true;
    pendingSave_ = queue_.postAfter(kSaveDelay, [this] { save(); });
}

void MainWindowFrame::save() {
    // save can also run from the destructor, so the queued callback, which captures this, is
    // cancelled first.
    pendingSave_.cancel();
    savePending_ = false;
    // A hidden or maximised window's geometry is not the frame to come back to.
    if (!window_ || !window_->isVisible() || window_->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect frame = window_->geometry();
    // setString returns an error message on failure; it is only logged.
    if (auto failure = preferences_.setString(kFrameKey, OverlayGeometry::serializeFrame(toRect(frame))))
        qWarning("%s", failure->c_str());
}

}  // namespace ondine
