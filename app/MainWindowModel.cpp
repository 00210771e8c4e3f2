#include "MainWindowModel.h"

namespace ondine {

MainWindowModel::MainWindowModel(CaptionModel& model, MainQueue& queue, AppearanceSettings& appearance, QObject* parent)
    : QObject(parent), model_(model), queue_(queue), appearance_(appearance) {}

QString MainWindowModel::version() const { return QStringLiteral(ONDINE_VERSION); }

}  // namespace ondine
