#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

namespace ondine {

// The quiet folded-silk picture behind the main window (the QML type
// ConversationBackdrop): drawn once per process at 1000 × 615 points and
// twice the pixel density, then stretched to the window.
class ConversationBackdrop : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ConversationBackdrop(QQuickItem* parent = nullptr);

    // The process's picture, made on first use.
    static const QImage& wallpaper();
    // Draws the bands into `rect` (used for the picture, and directly when
    // the picture could not be made).
    static void draw(QPainter& painter, const QRectF& rect);

    void paint(QPainter* painter) override;
};

}  // namespace ondine
