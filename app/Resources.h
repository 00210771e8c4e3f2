#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace ondine {

// Where the views find Ondine's images: `Resources.folder + "icons/x.svg"`.
// One folder per process (the installed share/ondine, or the build tree's
// resources), set before the first view is loaded.
class Resources final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The folder's URL, ending in "/".
    Q_PROPERTY(QString folder READ folder CONSTANT)

public:
    static void setFolder(const QString& folderUrl);
    static Resources* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    QString folder() const;

private:
    Resources() = default;
};

}  // namespace ondine
