#include "QmlTypes.h"

#include <QQmlEngine>

#include "Resources.h"

// Generated with the module: registers its C++ types and views. A static
// library keeps it only when something calls it.
void qml_register_types_Ondine();

namespace ondine {

void registerQmlTypes(QQmlEngine& engine, const std::filesystem::path& resourcesFolder) {
    static const bool registered = [] {
        qml_register_types_Ondine();
        return true;
    }();
    (void)registered;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QString folder = QUrl::fromLocalFile(QString::fromStdString(resourcesFolder.string())).toString();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    Resources::setFolder(folder);
}

QUrl viewUrl(const QString& view) { return QUrl(QStringLiteral("qrc:/Ondine/") + view + QStringLiteral(".qml")); }

}  // namespace ondine
