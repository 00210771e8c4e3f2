#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>

class QQmlEngine;

namespace ondine {

// Prepares `engine` for Ondine's views: the QML module "Ondine" (declared in
// the build, its types registered once per process) is found through the
// resources, and the views find their images in `resourcesFolder` (the
// singleton Resources). Call once per engine, before loading any view.
void registerQmlTypes(QQmlEngine& engine, const std::filesystem::path& resourcesFolder);

// The URL of one of the module's views, by its type name ("MainWindow").
QUrl viewUrl(const QString& view);

}  // namespace ondine
