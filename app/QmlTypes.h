#pragma once

#include <filesystem>

class QQmlEngine;

namespace ondine {

// Makes Ondine's C++ items and view models known to QML (import Ondine) and
// gives `engine` the URL of the resources folder, ending in "/", as
// `ondineResources`. Call once per engine, before loading any view.
void registerQmlTypes(QQmlEngine& engine, const std::filesystem::path& resourcesFolder);

}  // namespace ondine
