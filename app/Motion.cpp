/*
 * Hands the appearance settings to the QML singleton through a dynamic property on the engine,
 * which create reads when QML first uses Motion.
 */
#include "Motion.h"

#include <QQmlEngine>

namespace ondine {

namespace {

constexpr const char* kAppearanceProperty = "ondineAppearance";

}  // namespace

void Motion::follow(QQmlEngine& engine, AppearanceSettings& appearance) {
    engine.setProperty(kAppearanceProperty, QVariant::fromValue(&appearance));
}

Motion* Motion::create(QQmlEngine* engine, QJSEngine*) {
    return new Motion(engine ? engine->property(kAppearanceProperty).value<AppearanceSettings*>() : nullptr);
}

Motion::Motion(AppearanceSettings* appearance) : appearance_(appearance) {
    // Re-emitted so bindings on reduced re-evaluate when the setting changes.
    if (appearance_) connect(appearance_, &AppearanceSettings::reduceMotionChanged, this, &Motion::reducedChanged);
}

}  // namespace ondine
