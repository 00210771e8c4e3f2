/*
 * Paints the main window's backdrop: a dark base fill and three translucent wavy bands, each
 * filled with a four-stop diagonal gradient. wallpaper() renders this once per process into a
 * static image at twice the 1000 × 615 point size, and every item's paint() stretches that image
 * over itself. Only when the image could not be allocated does paint() draw the bands directly at
 * the item's size.
 */
#include "ConversationBackdrop.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ondine {

namespace {

constexpr double kWidth = 1000;
constexpr double kHeight = 615;

QColor srgb(double red, double green, double blue, double alpha = 1) {
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// One soft band across the picture between two wavy edges.
void band(QPainter& painter, const QRectF& rect, double top, double bottom, double sway,
          const std::array<QColor, 4>& tones) {
    // Every coordinate is a fraction of rect, so the shape scales to any size; the first band's
    // top edge (top 0.10, sway 0.10) starts at 0.10 of the height on the left and ends at 0.05 on
    // the right.
    const auto x = [&](double fraction) { return rect.left() + fraction * rect.width(); };
    const auto y = [&](double fraction) { return rect.top() + fraction * rect.height(); };
    QPainterPath path;
    path.moveTo(x(0), y(top));
    path.cubicTo(x(0.3), y(top - sway), x(0.6), y(top + sway), x(1), y(top - sway / 2));
    path.lineTo(x(1), y(bottom - sway / 2));
    path.cubicTo(x(0.6), y(bottom + sway), x(0.3), y(bottom - sway), x(0), y(bottom));
    path.closeSubpath();
    // The gradient runs diagonally from the band's top-left to its bottom-right corner, with the
    // four tones at 0, 1/3, 2/3 and 1.
    QLinearGradient gradient(x(0), y(top), x(1), y(bottom));
    for (int i = 0; i < 4; ++i) gradient.setColorAt(i / 3.0, tones[static_cast<std::size_t>(i)]);
    painter.fillPath(path, gradient);
}

}  // namespace

ConversationBackdrop::ConversationBackdrop(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(true);
    // The item takes no mouse buttons, so clicks reach the items beneath it.
    setAcceptedMouseButtons(Qt::NoButton);
}

void ConversationBackdrop::draw(QPainter& painter, const QRectF& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect, srgb(0.055, 0.061, 0.092));
    // Three tones of the window's palette, each a gradient of four stops.
    band(painter, rect, 0.10, 0.42, 0.10,
         {srgb(0.10, 0.16, 0.22, 0.55), srgb(0.12, 0.13, 0.22, 0.45), srgb(0.16, 0.12, 0.24, 0.40),
          srgb(0.09, 0.10, 0.16, 0.30)});
    band(painter, rect, 0.38, 0.74, 0.08,
         {srgb(0.16, 0.11, 0.22, 0.35), srgb(0.20, 0.14, 0.30, 0.45), srgb(0.12, 0.16, 0.26, 0.40),
          srgb(0.08, 0.09, 0.15, 0.30)});
    band(painter, rect, 0.70, 1.02, 0.06,
         {srgb(0.08, 0.14, 0.18, 0.40), srgb(0.10, 0.12, 0.20, 0.45), srgb(0.18, 0.12, 0.22, 0.40),
          srgb(0.07, 0.08, 0.13, 0.35)});
}

const QImage& ConversationBackdrop::wallpaper() {
    static const QImage image = [] {
        QImage picture(int(kWidth * 2), int(kHeight * 2), QImage::Format_RGB32);
        if (picture.isNull()) return picture;
        QPainter painter(&picture);
        draw(painter, QRectF(0, 0, picture.width(), picture.height()));
        painter.end();
        // Two pixels per point: the 2000 × 1230 image counts as 1000 × 615 for painting.
        picture.setDevicePixelRatio(2);
        return picture;
    }();
    return image;
}

void ConversationBackdrop::paint(QPainter* painter) {
    const QImage& picture = wallpaper();
    const QRectF target(0, 0, width(), height());
    if (picture.isNull()) {
        draw(*painter, target);
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, picture);
}

}  // namespace ondine
