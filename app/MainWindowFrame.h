#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <string_view>

#include "platform/MainQueue.h"
#include "platform/PreferencesStore.h"

namespace ondine {

// Remembers where the main window was and how big: the saved frame comes back
// at the next launch when it is on one of the screens now attached, and every
// move or resize is saved once the hand has rested. On the GUI thread.
class MainWindowFrame final : public QObject {
    Q_OBJECT
public:
    // Preferences key; its value is "x y width height" like the floating panel's.
    static constexpr std::string_view kFrameKey = "MainWindowFrame";

    // Restores the saved frame on `window` (before it is shown, or at once
    // after) and saves its frame from now on.
    MainWindowFrame(QWindow& window, MainQueue& queue, PreferencesStore& preferences, QObject* parent = nullptr);
    ~MainWindowFrame() override;

private:
    void scheduleSave();
    void save();

    QPointer<QWindow> window_;
    MainQueue& queue_;
    PreferencesStore& preferences_;
    DelayedWork pendingSave_;
    bool savePending_ = false;
};

}  // namespace ondine
