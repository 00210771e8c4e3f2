/*
 * Connects the session and the appearance settings to the floating panel's QML. The constructor
 * builds a FloatingSubtitles over the ledger, seeds it with the current appearance values and
 * forwards each later appearance change to it. It also subscribes to the ledger, capture phase,
 * pending phrases and voice identification. Whenever the subtitles' content changes,
 * applyContent() pushes it into the source and translation lane models. Panel actions from QML go
 * to optional callbacks, and the insets follow the expanded state and the panel height.
 */
#include "FloatingSubtitlesModel.h"

#include <algorithm>

namespace ondine {

namespace {

QColor srgb(double red, double green, double blue) { return QColor::fromRgbF(float(red), float(green), float(blue)); }

}  // namespace

// Fixed light tones for the panel; the final return covers values outside the listed cases.
QColor onScreenColor(ParticipantColor color) {
    switch (color) {
    case ParticipantColor::violet:
        return srgb(0.80, 0.72, 1.00);
    case ParticipantColor::blue:
        return srgb(0.55, 0.78, 1.00);
    case ParticipantColor::teal:
        return srgb(0.44, 0.86, 0.86);
    case ParticipantColor::amber:
        return srgb(1.00, 0.79, 0.48);
    case ParticipantColor::rose:
        return srgb(1.00, 0.67, 0.78);
    case ParticipantColor::green:
        return srgb(0.67, 0.87, 0.58);
    }
    return srgb(0.80, 0.72, 1.00);
}

FloatingSubtitlesModel::FloatingSubtitlesModel(SessionController& model, MainQueue& queue, AppearanceSettings& appearance,
                                               std::optional<Uuid> initialIdleID, PanelActions actions,
                                               QObject* parent)
    : QObject(parent),
      model_(model),
      appearance_(appearance),
      actions_(std::move(actions)),
      subtitles_(std::make_unique<FloatingSubtitles>(queue, model.ledger(), initialIdleID)) {
    subtitles_->setShowCat(appearance_.showCat());
    subtitles_->setTextScale(appearance_.textScale());
    subtitles_->setBackgroundOpacity(appearance_.backgroundOpacity());
    subtitles_->setChangeHandler([this] { applyContent(); });

    connect(&appearance_, &AppearanceSettings::showCatChanged, this,
            [this] { subtitles_->setShowCat(appearance_.showCat()); });
    connect(&appearance_, &AppearanceSettings::textScaleChanged, this,
            [this] { subtitles_->setTextScale(appearance_.textScale()); });
    connect(&appearance_, &AppearanceSettings::backgroundOpacityChanged, this,
            [this] { subtitles_->setBackgroundOpacity(appearance_.backgroundOpacity()); });
    connect(&appearance_, &AppearanceSettings::reduceMotionChanged, this, [this] {
        // Reduced motion is not part of the subtitles' content; re-applying passes the new setting
        // to both lane models.
        applyContent();
        emit reduceMotionChanged();
    });

    subscriptions_.push_back(model_.ledgerChanges().subscribe([this](const CaptionLedger&) { subtitles_->refresh(); }));
    // The stop status counts the phrases still being finished.
    subscriptions_.push_back(model_.phase().subscribe([this](CapturePhase phase) {
        subtitles_->setStopStatus(model_.stopStatus());
        subtitles_->setPhase(phase);
    }));
    subscriptions_.push_back(model_.pendingPhrases().subscribe(
        [this](const std::optional<int>&) { subtitles_->setStopStatus(model_.stopStatus()); }));
    // Toggling voice identification changes showsSpeaker without new content, so QML is told to
    // re-read.
    subscriptions_.push_back(model_.identifyVoices().subscribe([this](bool) { emit contentChanged(); }));
    // The setters above ran before the change handler was installed, so the first content is
    // fetched and applied explicitly here.
    subtitles_->refresh();
    applyContent();
}

FloatingSubtitlesModel::~FloatingSubtitlesModel() = default;

const ConversationParticipant* FloatingSubtitlesModel::speaker() const {
    const auto& line = content().line;
    // There is no speaker while the content is hidden, has no line, or its line names nobody.
    if (!content().show || !line || !line->speaker) return nullptr;
    return &*line->speaker;
}

bool FloatingSubtitlesModel::showsSpeaker() const { return model_.identifyVoices().value() && speaker() != nullptr; }

QString FloatingSubtitlesModel::speakerName() const {
    const auto* participant = speaker();
    return participant ? QString::fromStdString(participant->name) : QString();
}

QColor FloatingSubtitlesModel::speakerColor() const {
    const auto* participant = speaker();
    // Without a speaker, the colour falls back to violet's tone.
    return onScreenColor(participant ? participant->displayColor : ParticipantColor::violet);
}

QString FloatingSubtitlesModel::translationIssue() const {
    const auto& line = content().line;
    return line && line->translationIssue ? QString::fromStdString(*line->translationIssue) : QString();
}

// Expanded, the content moves toward the middle: a 400-point panel gives 400 / 2 − 90 = 110, while
// a 150-point one gives −15 and so the floor of 10; collapsed, the inset stays 10.
double FloatingSubtitlesModel::contentInset() const { return expanded_ ? std::max(10.0, panelHeight_ / 2 - 90) : 10.0; }

// Likewise 400 / 2 − 38 = 162 when expanded, with a floor of 1.
double FloatingSubtitlesModel::statusInset() const { return expanded_ ? std::max(1.0, panelHeight_ / 2 - 38) : 1.0; }

void FloatingSubtitlesModel::setPanelHeight(double height) {
    if (height == panelHeight_) return;
    panelHeight_ = height;
    // Collapsed insets do not depend on the height, so only an expanded panel signals.
    if (expanded_) emit insetsChanged();
}

void FloatingSubtitlesModel::setExpandedState(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    emit expandedChanged();
    emit insetsChanged();
}

void FloatingSubtitlesModel::close() { model_.setFloatingCaptions(false); }

void FloatingSubtitlesModel::toggleExpanded() {
    // This only asks the owner through the callback; expanded_ changes when setExpandedState is
    // called. Each action is skipped when its callback is empty.
    if (actions_.setExpanded) actions_.setExpanded(!expanded_);
}

void FloatingSubtitlesModel::reportContentHeight(double height) {
    if (actions_.resize) actions_.resize(height);
}

void FloatingSubtitlesModel::beginGripDrag(double screenX) {
    if (actions_.beginGripDrag) actions_.beginGripDrag(screenX);
}

void FloatingSubtitlesModel::dragGrip(double screenX) {
    if (actions_.dragGrip) actions_.dragGrip(screenX);
}

void FloatingSubtitlesModel::applyContent() {
    const auto& c = content();
    const bool showCat = appearance_.showCat();
    const bool reduceMotion = appearance_.reduceMotion();
    // The scale is set first so the new lane is laid out with the current font; setScale returns
    // early when nothing changed.
    sourceLane_.setScale(c.textScale, showCat);
    translationLane_.setScale(c.textScale, showCat);
    sourceLane_.setLane(c.flow.source(), c.markerLane == CaptionTrackerLane::source, reduceMotion);
    translationLane_.setLane(c.flow.translation(), c.markerLane == CaptionTrackerLane::translation, reduceMotion);
    emit contentChanged();
}

}  // namespace ondine
