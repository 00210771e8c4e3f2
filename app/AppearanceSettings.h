#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "CaptionSharing.h"
#include "platform/PreferencesStore.h"

namespace ondine {

// The appearance settings the floating panel, the caption views and the
// main window share, read from and written to the settings store, with one
// change signal per setting so every view follows an edit made anywhere.
// Values are stored as the user set them; each view clamps what it draws.
class AppearanceSettings final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(bool showCat READ showCat WRITE setShowCat NOTIFY showCatChanged)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    Q_PROPERTY(double backgroundOpacity READ backgroundOpacity WRITE setBackgroundOpacity NOTIFY
                   backgroundOpacityChanged)
    // Ondine's own setting.
    Q_PROPERTY(bool reduceMotionSetting READ reduceMotionSetting WRITE setReduceMotionSetting NOTIFY
                   reduceMotionChanged)
    // What the views obey: the desktop asks for fewer animations, or the
    // user turned Ondine's own setting on.
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // The sliders' ranges and steps.
    Q_PROPERTY(double textScaleMinimum READ textScaleMinimum CONSTANT)
    Q_PROPERTY(double textScaleMaximum READ textScaleMaximum CONSTANT)
    Q_PROPERTY(double textScaleStep READ textScaleStep CONSTANT)
    Q_PROPERTY(double opacityStep READ opacityStep CONSTANT)
    // "Share captions on this computer"; null where the application made none.
    Q_PROPERTY(ondine::CaptionSharing* sharing READ sharing CONSTANT)

public:
    // `systemReducesMotion` is the desktop's setting as it is now; a
    // DesktopMotionSetting keeps it current through setSystemReducesMotion().
    AppearanceSettings(PreferencesStore& preferences, bool systemReducesMotion, QObject* parent = nullptr);

    bool showCat() const { return showCat_; }
    double textScale() const { return textScale_; }
    double backgroundOpacity() const { return backgroundOpacity_; }
    bool reduceMotionSetting() const { return reduceMotionSetting_; }
    bool reduceMotion() const { return systemReducesMotion_ || reduceMotionSetting_; }

    void setShowCat(bool show);
    void setTextScale(double scale);
    void setBackgroundOpacity(double opacity);
    void setReduceMotionSetting(bool reduce);
    void setSystemReducesMotion(bool reduces);

    static double textScaleMinimum();
    static double textScaleMaximum();
    static double textScaleStep();
    static double opacityStep();

    CaptionSharing* sharing() const { return sharing_; }
    // Set once, before the views are made.
    void setSharing(CaptionSharing* sharing) { sharing_ = sharing; }

signals:
    void showCatChanged();
    void textScaleChanged();
    void backgroundOpacityChanged();
    void reduceMotionChanged();
    // A setting could not be saved; `message` is one sentence.
    void saveFailed(const QString& message);

private:
    void report(const std::optional<std::string>& failure);

    PreferencesStore& preferences_;
    bool systemReducesMotion_;
    bool showCat_;
    double textScale_;
    double backgroundOpacity_;
    bool reduceMotionSetting_;
    CaptionSharing* sharing_ = nullptr;
};

}  // namespace ondine
