#include "AppearanceSettings.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "platform/PreferenceKeys.h"

namespace ondine {

AppearanceSettings::AppearanceSettings(PreferencesStore& preferences, bool systemReducesMotion, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      systemReducesMotion_(systemReducesMotion),
      showCat_(preferences.getBool(PreferenceKeys::showReadingCat).value_or(PreferenceKeys::defaultShowReadingCat)),
      textScale_(preferences.getDouble(PreferenceKeys::floatingTextScale)
                     .value_or(PreferenceKeys::defaultFloatingTextScale)),
      backgroundOpacity_(preferences.getDouble(PreferenceKeys::floatingBackgroundOpacity)
                             .value_or(PreferenceKeys::defaultFloatingBackgroundOpacity)),
      reduceMotionSetting_(preferences.getBool(PreferenceKeys::reduceMotion).value_or(PreferenceKeys::defaultReduceMotion)) {}

bool AppearanceSettings::desktopReducesMotion() {
    const QString kdeGlobals = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (!kdeGlobals.isEmpty()) {
        QSettings kde(kdeGlobals, QSettings::IniFormat);
        bool ok = false;
        const double factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
        if (ok && factor == 0) return true;
    }
    // GNOME keeps the setting in dconf, which only its own tool reads.
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) return false;
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                     QStringLiteral("enable-animations")});
    if (!gsettings.waitForFinished(1000)) {
        gsettings.kill();
        gsettings.waitForFinished();
        return false;
    }
    return gsettings.exitCode() == 0 && gsettings.readAllStandardOutput().trimmed() == "false";
}

void AppearanceSettings::setShowCat(bool show) {
    if (show == showCat_) return;
    showCat_ = show;
    report(preferences_.setBool(PreferenceKeys::showReadingCat, show));
    emit showCatChanged();
}

void AppearanceSettings::setTextScale(double scale) {
    if (scale == textScale_) return;
    textScale_ = scale;
    report(preferences_.setDouble(PreferenceKeys::floatingTextScale, scale));
    emit textScaleChanged();
}

void AppearanceSettings::setBackgroundOpacity(double opacity) {
    if (opacity == backgroundOpacity_) return;
    backgroundOpacity_ = opacity;
    report(preferences_.setDouble(PreferenceKeys::floatingBackgroundOpacity, opacity));
    emit backgroundOpacityChanged();
}

void AppearanceSettings::setReduceMotionSetting(bool reduce) {
    if (reduce == reduceMotionSetting_) return;
    reduceMotionSetting_ = reduce;
    report(preferences_.setBool(PreferenceKeys::reduceMotion, reduce));
    emit reduceMotionChanged();
}

void AppearanceSettings::report(const std::optional<std::string>& failure) {
    if (failure) emit saveFailed(QString::fromStdString(*failure));
}

}  // namespace ondine
