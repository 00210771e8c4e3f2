#pragma once

#include <QObject>
#include <QString>

#include "AppearanceSettings.h"
#include "platform/MainQueue.h"
#include "session/CaptionModel.h"

namespace ondine {

// What the main window (MainWindow.qml) shows and does, over the controller.
class MainWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    MainWindowModel(CaptionModel& model, MainQueue& queue, AppearanceSettings& appearance, QObject* parent = nullptr);

    QString version() const;

private:
    CaptionModel& model_;
    MainQueue& queue_;
    AppearanceSettings& appearance_;
};

}  // namespace ondine
