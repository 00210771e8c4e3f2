/*
 * Keeps one process-wide folder URL in a function-local static that every singleton instance
 * reads.
 */
#include "Resources.h"

namespace ondine {

namespace {

QString& folderUrl() {
    static QString url;
    return url;
}

}  // namespace

void Resources::setFolder(const QString& url) { folderUrl() = url; }

Resources* Resources::create(QQmlEngine*, QJSEngine*) { return new Resources; }

QString Resources::folder() const { return folderUrl(); }

}  // namespace ondine
