#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <memory>
#include <optional>
#include <vector>

#include "AppearanceSettings.h"
#include "FloatingSubtitlesModel.h"
#include "platform/MainQueue.h"
#include "platform/PreferencesStore.h"
#include "platform/Subscription.h"
#include "session/SessionController.h"
#include "ui/OverlayGeometry.h"

class QQmlEngine;

namespace ondine {

// Owns the floating captions panel: a frameless, translucent tool window that
// stays above other windows and never takes the keyboard focus, shown without
// activating Ondine. It places the panel (the saved frame, or centred near
// the bottom of the screen), fits its height to the content so that it grows
// upwards, expands it to the screen and back, and saves its frame whenever the
// user moves or widens it.
//
// One per application, on the GUI thread.
class OverlayController final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Ondine \u2022 Floating captions";

    OverlayController(QQmlEngine& engine, MainQueue& queue, PreferencesStore& preferences,
                      AppearanceSettings& appearance, QObject* parent = nullptr);
    ~OverlayController() override;

    // Presents the panel while the controller's floating captions setting is
    // on and dismisses it when it goes off, from now on.
    void follow(SessionController& model);

    void present(SessionController& model);
    void dismiss();

    // The panel, or none while it is closed.
    QQuickWindow* panel() const { return panel_; }
    FloatingSubtitlesModel* view() const { return view_.get(); }
    bool isExpanded() const { return geometry_.isExpanded(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setExpanded(bool expanded);
    void resize(double contentHeight);
    void beginGripDrag(double screenX);
    void dragGrip(double screenX);
    // The window system closed the panel (not dismiss()).
    void panelClosing();
    void setFrame(const Rect& frame);
    Rect frame() const;
    std::optional<Rect> visibleFrame() const;
    void scheduleSave();
    void saveFrame();
    void destroyPanel();

    QQmlEngine& engine_;
    MainQueue& queue_;
    PreferencesStore& preferences_;
    AppearanceSettings& appearance_;
    SessionController* model_ = nullptr;
    QPointer<QQuickWindow> panel_;
    std::unique_ptr<FloatingSubtitlesModel> view_;
    OverlayGeometry geometry_;  // remembers the frame to restore while expanded
    std::optional<Rect> gripStart_;
    double gripStartX_ = 0;
    // Closed panels wait for the event loop to delete them (a panel may be
    // closed from one of its own events); their views live as long as they do.
    struct Retired {
        QPointer<QQuickWindow> window;
        std::unique_ptr<FloatingSubtitlesModel> view;
    };
    std::vector<Retired> retired_;
    DelayedWork pendingSave_;
    Subscription following_;
};

}  // namespace ondine
