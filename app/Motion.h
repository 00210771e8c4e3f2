#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "AppearanceSettings.h"

class QJSEngine;
class QQmlEngine;

namespace ondine {

// Whether the views animate, for every control that does: `Motion.reduced`
// follows the appearance settings of the engine (reduce motion, Ondine's own
// or the desktop's, live). Without settings, controls animate.
class Motion final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)

public:
    // The settings the engine's views follow; before the first view is loaded.
    static void follow(QQmlEngine& engine, AppearanceSettings& appearance);
    static Motion* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    bool reduced() const { return appearance_ && appearance_->reduceMotion(); }

signals:
    void reducedChanged();

private:
    explicit Motion(AppearanceSettings* appearance);

    QPointer<AppearanceSettings> appearance_;
};

}  // namespace ondine
