/*
 * Shows, places and saves the floating captions panel. present builds a FloatingSubtitlesModel,
 * loads the QML window around it, places it from the saved frame and connects its geometry signals
 * to a delayed save. The view's panel actions call back into setExpanded, resize and the grip
 * drag, which take their frames from OverlayGeometry against the screen's available area. dismiss,
 * a close from the window system and destruction each put back the frame remembered while expanded
 * and save before the panel goes. destroyPanel hides the window and keeps it and its view together
 * until the event loop deletes them.
 */
#include "OverlayController.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QEvent>
#include <QScreen>
#include <QSurfaceFormat>

#include <chrono>
#include <cmath>

namespace ondine {

namespace {

// Moving or widening the panel saves its frame once the hand has rested.
constexpr auto kSaveDelay = std::chrono::milliseconds(400);

Rect toRect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

// Rounds each coordinate to the nearest integer, halves away from zero: x 10.5 becomes 11, width
// 599.4 becomes 599.
QRect toQRect(const Rect& r) {
    return {int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height))};
}

}  // namespace

OverlayController::OverlayController(QQmlEngine& engine, MainQueue& queue, PreferencesStore& preferences,
                                     AppearanceSettings& appearance, QObject* parent)
    : QObject(parent), engine_(engine), queue_(queue), preferences_(preferences), appearance_(appearance) {}

OverlayController::~OverlayController() {
    // Dropping the subscription first keeps the setting from presenting or dismissing a panel
    // while the controller is torn down.
    following_ = {};
    if (panel_) {
        if (auto frame = geometry_.restore()) setFrame(*frame);
        saveFrame();
    }
    // Not from inside one of the panels' own events here: delete them at
    // once, before the views they show.
    delete panel_.data();
    // Moved out first: each deletion emits destroyed, whose handler prunes retired_, so the loop
    // must not walk the vector that handler edits. An entry whose window is already gone holds a
    // null pointer, and deleting it does nothing.
    const std::vector<Retired> retired = std::move(retired_);
    retired_.clear();
    for (const Retired& panel : retired) delete panel.window.data();
}

void OverlayController::follow(SessionController& model) {
    following_ = model.showOverlay().subscribe([this, &model](bool shown) {
        if (shown) {
            present(model);
        } else {
            dismiss();
        }
    });
}

void OverlayController::present(SessionController& model) {
    // Remembered even when a panel is already shown, so panelClosing turns off the setting of the
    // controller last presented.
    model_ = &model;
    if (panel_) {
        panel_->raise();
        return;
    }
    // Opening between runs must not bring back the last run's caption.
    std::optional<Uuid> initialIdleID;
    if (model.phase().value() == CapturePhase::idle && model.ledger().current()) {
        initialIdleID = model.ledger().current()->id;
    }
    // The four actions route the QML panel's expand, content height and grip gestures back here,
    // in that order.
    view_ = std::make_unique<FloatingSubtitlesModel>(
        model, queue_, appearance_, initialIdleID,
        FloatingSubtitlesModel::PanelActions{[this](bool on) { setExpanded(on); },
                                             [this](double height) { resize(height); },
                                             [this](double x) { beginGripDrag(x); },
                                             [this](double x) { dragGrip(x); }});

    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qml/FloatingSubtitles.qml")));
    // The view is set as an initial property, so the window's bindings see it from their first
    // evaluation; a component that failed to load creates nothing.
    QObject* created = component.isReady() ? component.createWithInitialProperties(
                                                 {{QStringLiteral("view"), QVariant::fromValue(view_.get())}})
                                           : nullptr;
    auto* window = qobject_cast<QQuickWindow*>(created);
    // Null or not a window: the object and the view are dropped and panel_ stays empty, so a later
    // present tries again.
    if (!window) {
        qWarning("The floating captions could not be created: %s", qPrintable(component.errorString()));
        delete created;
        view_.reset();
        return;
    }
    panel_ = window;
    panel_->setTitle(QString::fromUtf8(kTitle));
    // A tool window that floats above the others and is never given the
    // keyboard focus: typing stays in the application the user works in.
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                     Qt::NoDropShadowWindowHint);
    // Translucent: the rounded background is drawn over what lies beneath.
    QSurfaceFormat format = panel_->format();
    // Without an alpha channel the transparent colour would not let the desktop show through.
    format.setAlphaBufferSize(8);
    panel_->setFormat(format);
    panel_->setColor(Qt::transparent);
    panel_->setMinimumSize(QSize(int(OverlayGeometry::kMinimumWidth), int(OverlayGeometry::kMinimumHeight)));

    // Placed before the geometry signals are connected, so the initial placement does not schedule
    // a save.
    setFrame(OverlayGeometry::presentedFrame(OverlayGeometry::loadFrame(preferences_), visibleFrame()));
    // The view learns the starting height here, since the heightChanged connection below only
    // reports later changes.
    view_->setPanelHeight(panel_->height());
    connect(panel_, &QWindow::xChanged, this, &OverlayController::scheduleSave);
    connect(panel_, &QWindow::yChanged, this, &OverlayController::scheduleSave);
    connect(panel_, &QWindow::widthChanged, this, &OverlayController::scheduleSave);
    connect(panel_, &QWindow::heightChanged, this, [this] {
        view_->setPanelHeight(panel_->height());
        scheduleSave();
    });
    panel_->installEventFilter(this);
    panel_->show();
}

void OverlayController::dismiss() {
    if (!panel_) return;
    if (auto frame = geometry_.restore()) setFrame(*frame);
    saveFrame();
    destroyPanel();
}

bool OverlayController::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on, so the close still goes ahead.
    if (watched == panel_ && event->type() == QEvent::Close) panelClosing();
    return QObject::eventFilter(watched, event);
}

void OverlayController::panelClosing() {
    if (auto frame = geometry_.restore()) setFrame(*frame);
    saveFrame();
    // When the setting is followed, turning it off dismisses the panel here and leaves panel_
    // empty, so the check below skips a second destroy.
    if (model_) model_->setFloatingCaptions(false);
    // The setting going off dismisses the panel when it is followed; a
    // panel presented by hand is forgotten here.
    if (panel_) destroyPanel();
}

void OverlayController::destroyPanel() {
    // A pending save and a grip drag belong to this panel only; a later panel must not inherit
    // them.
    pendingSave_.cancel();
    gripStart_.reset();
    QQuickWindow* panel = panel_;
    panel_ = nullptr;
    // Disconnected before hiding, so the hide and teardown schedule no save.
    panel->disconnect(this);
    panel->removeEventFilter(this);
    panel->hide();
    connect(panel, &QObject::destroyed, this, [this] {
        std::erase_if(retired_, [](const Retired& retired) { return retired.window.isNull(); });
    });
    // The view moves with the window: the QML still binds to it until deleteLater runs.
    retired_.push_back({panel, std::move(view_)});
    panel->deleteLater();
}

void OverlayController::setExpanded(bool expanded) {
    if (!panel_) return;
    if (expanded) {
        // The frame changes only when geometry_ supplies one; the view is then told the state
        // geometry_ holds, not the one asked for.
        if (auto frame = geometry_.expand(this->frame(), visibleFrame())) setFrame(*frame);
    } else if (auto frame = geometry_.restore()) {
        setFrame(*frame);
    }
    view_->setExpandedState(geometry_.isExpanded());
}

void OverlayController::resize(double contentHeight) {
    // Ignored while expanded: the expanded frame is left alone until restore.
    if (!panel_ || geometry_.isExpanded()) return;
    if (auto frame = geometry_.resize(this->frame(), contentHeight, visibleFrame())) setFrame(*frame);
}

void OverlayController::beginGripDrag(double screenX) {
    if (!panel_ || geometry_.isExpanded()) return;
    gripStart_ = frame();
    gripStartX_ = screenX;
}

void OverlayController::dragGrip(double screenX) {
    if (!panel_ || !gripStart_ || geometry_.isExpanded()) return;
    Rect next = frame();
    // The width comes from the total pointer movement since the drag began, measured from the
    // starting frame: starting at x 1000 and now at 1040 passes 40, so small steps never
    // accumulate rounding.
    next.width = OverlayGeometry::gripWidth(*gripStart_, screenX - gripStartX_, visibleFrame());
    setFrame(next);
}

// Both need a panel; every caller checks panel_ first.
void OverlayController::setFrame(const Rect& frame) { panel_->setGeometry(toQRect(frame)); }

Rect OverlayController::frame() const { return toRect(panel_->geometry()); }

std::optional<Rect> OverlayController::visibleFrame() const {
    // The panel's own screen, else the primary one; with no screen at all no bounds are given.
    QScreen* screen = panel_ && panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return toRect(screen->availableGeometry());
}

void OverlayController::scheduleSave() {
    pendingSave_.cancel();
    // Each move or resize cancels the previous timer, so the frame is saved once, 400 ms after the
    // last change.
    pendingSave_ = queue_.postAfter(kSaveDelay, [this] { saveFrame(); });
}

void OverlayController::saveFrame() {
    pendingSave_.cancel();
    if (!panel_) return;
    // A failure is only logged; the panel keeps its frame.
    if (auto failure = OverlayGeometry::saveFrame(preferences_, geometry_.frameToSave(frame()))) {
        qWarning("%s", failure->c_str());
    }
}

}  // namespace ondine
