/*
 * Keeps the shared appearance values in memory, loading each from the preferences store once at
 * construction, with its default when absent, and saving each edit back. Every setter runs in the
 * same order: normalize, return if unchanged, store, save, report a failed save through
 * saveFailed, then emit its change signal. A value that could not be saved therefore still takes
 * effect for this run. Effective reduced motion is the desktop's flag or the user's setting, and
 * its signal fires only when that combination flips.
 */
#include "AppearanceSettings.h"

#include <cmath>

#include "platform/PreferenceKeys.h"
#include "ui/FloatingSubtitles.h"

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

namespace {

// A slider's value on its step, so that the setting holds 1.05, not 1.0499999.
double onStep(double value, double step) { return std::round(value / step) * step; }

}  // namespace

// The sliders' range and steps come from FloatingSubtitles' constants, so the settings and the
// panel that draws the text share one set of values.
double AppearanceSettings::textScaleMinimum() { return FloatingSubtitles::kMinimumTextScale; }
double AppearanceSettings::textScaleMaximum() { return FloatingSubtitles::kMaximumTextScale; }
double AppearanceSettings::textScaleStep() { return FloatingSubtitles::kTextScaleStep; }
double AppearanceSettings::opacityStep() { return FloatingSubtitles::kOpacityStep; }

void AppearanceSettings::setShowCat(bool show) {
    if (show == showCat_) return;
    showCat_ = show;
    report(preferences_.setBool(PreferenceKeys::showReadingCat, show));
    emit showCatChanged();
}

void AppearanceSettings::setTextScale(double scale) {
    scale = onStep(scale, textScaleStep());
    // The comparison comes after snapping, so with a 0.05 step both 1.049 and 1.051 become 1.05,
    // and the second one neither saves nor signals.
    if (scale == textScale_) return;
    textScale_ = scale;
    report(preferences_.setDouble(PreferenceKeys::floatingTextScale, scale));
    emit textScaleChanged();
}

void AppearanceSettings::setBackgroundOpacity(double opacity) {
    opacity = onStep(opacity, opacityStep());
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

void AppearanceSettings::setSystemReducesMotion(bool reduces) {
    if (reduces == systemReducesMotion_) return;
    const bool before = reduceMotion();
    systemReducesMotion_ = reduces;
    // With the user's setting on, reduceMotion() is true either way, so a desktop change emits
    // nothing; reduceMotionChanged also serves the reduceMotionSetting property.
    if (reduceMotion() != before) emit reduceMotionChanged();
}

void AppearanceSettings::report(const std::optional<std::string>& failure) {
    if (failure) emit saveFailed(QString::fromStdString(*failure));
}

}  // namespace ondine
