#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "AppearanceSettings.h"
#include "FloatingLaneModel.h"
#include "platform/Subscription.h"
#include "session/SessionController.h"
#include "ui/FloatingSubtitles.h"

namespace ondine {

// What the floating captions panel (FloatingSubtitles.qml) shows, over the
// controller: the two lanes, the speaker's name, the translation-issue line or
// the status line, the appearance settings as drawn, and the header's state.
// The rules live in FloatingSubtitles (ui/); this class feeds it the
// controller's changes and turns its content into properties.
class FloatingSubtitlesModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool show READ show NOTIFY contentChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY contentChanged)
    Q_PROPERTY(bool showsSpeaker READ showsSpeaker NOTIFY contentChanged)
    Q_PROPERTY(QString speakerName READ speakerName NOTIFY contentChanged)
    Q_PROPERTY(QColor speakerColor READ speakerColor NOTIFY contentChanged)
    Q_PROPERTY(bool showsTranslationIssue READ showsTranslationIssue NOTIFY contentChanged)
    Q_PROPERTY(QString translationIssue READ translationIssue NOTIFY contentChanged)
    Q_PROPERTY(bool showsRestingCat READ showsRestingCat NOTIFY contentChanged)
    Q_PROPERTY(bool showCat READ showCat NOTIFY contentChanged)
    Q_PROPERTY(double textScale READ textScale NOTIFY contentChanged)
    Q_PROPERTY(double backgroundOpacity READ backgroundOpacity NOTIFY contentChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    // Space above the lanes and above the status line: while expanded they
    // sit around the middle of the screen.
    Q_PROPERTY(double contentInset READ contentInset NOTIFY insetsChanged)
    Q_PROPERTY(double statusInset READ statusInset NOTIFY insetsChanged)
    Q_PROPERTY(FloatingLaneModel* sourceLane READ sourceLane CONSTANT)
    Q_PROPERTY(FloatingLaneModel* translationLane READ translationLane CONSTANT)

public:
    // What the panel's owner does for the view.
    struct PanelActions {
        std::function<void(bool)> setExpanded;
        std::function<void(double)> resize;
        std::function<void(double)> beginGripDrag;  // pointer's screen x
        std::function<void(double)> dragGrip;
    };

    FloatingSubtitlesModel(SessionController& model, MainQueue& queue, AppearanceSettings& appearance,
                           std::optional<Uuid> initialIdleID, PanelActions actions, QObject* parent = nullptr);
    ~FloatingSubtitlesModel() override;

    bool show() const { return content().show; }
    QString statusText() const { return QString::fromStdString(content().statusText); }
    bool showsSpeaker() const;
    QString speakerName() const;
    QColor speakerColor() const;
    bool showsTranslationIssue() const { return content().showsTranslationIssue(); }
    QString translationIssue() const;
    bool showsRestingCat() const { return content().showsRestingCat; }
    bool showCat() const { return appearance_.showCat(); }
    double textScale() const { return content().textScale; }
    double backgroundOpacity() const { return content().backgroundOpacity; }
    bool reduceMotion() const { return appearance_.reduceMotion(); }
    bool expanded() const { return expanded_; }
    double contentInset() const;
    double statusInset() const;
    FloatingLaneModel* sourceLane() { return &sourceLane_; }
    FloatingLaneModel* translationLane() { return &translationLane_; }

    const FloatingSubtitles& subtitles() const { return *subtitles_; }

    // The panel's owner tells the view its height and whether it fills the screen.
    void setPanelHeight(double height);
    void setExpandedState(bool expanded);

    // "Close floating captions": turns the setting off; the shell closes the panel.
    Q_INVOKABLE void close();
    // "Expand floating captions" / "Restore floating captions".
    Q_INVOKABLE void toggleExpanded();
    // The content's measured height changed.
    Q_INVOKABLE void reportContentHeight(double height);
    Q_INVOKABLE void beginGripDrag(double screenX);
    Q_INVOKABLE void dragGrip(double screenX);

signals:
    void contentChanged();
    void reduceMotionChanged();
    void expandedChanged();
    void insetsChanged();

private:
    const FloatingSubtitles::Content& content() const { return subtitles_->content(); }
    const ConversationParticipant* speaker() const;
    void applyContent();

    SessionController& model_;
    AppearanceSettings& appearance_;
    PanelActions actions_;
    std::unique_ptr<FloatingSubtitles> subtitles_;
    FloatingLaneModel sourceLane_{FloatingLaneModel::Kind::source};
    FloatingLaneModel translationLane_{FloatingLaneModel::Kind::translation};
    bool expanded_ = false;
    double panelHeight_ = 0;
    std::vector<Subscription> subscriptions_;
};

// The on-screen colour of a participant's colour.
QColor onScreenColor(ParticipantColor color);

}  // namespace ondine
