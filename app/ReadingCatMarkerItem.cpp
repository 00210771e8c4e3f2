/*
 * Draws the shared artwork's pose in a square. The pose comes from the wall clock, and the timer
 * runs only while walking without reduced motion, to repaint each tick.
 */
#include "ReadingCatMarkerItem.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>

#include "ReadingCatArtwork.h"

namespace ondine {

ReadingCatMarkerItem::ReadingCatMarkerItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    timer_.setInterval(kTickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
}

void ReadingCatMarkerItem::setWalking(bool walking) {
    if (walking == walking_) return;
    walking_ = walking;
    emit walkingChanged();
    updateTimer();
}

void ReadingCatMarkerItem::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
    updateTimer();
}

int ReadingCatMarkerItem::frameIndex(bool walking, bool reduceMotion, double secondsSinceEpoch) {
    if (!walking || reduceMotion) return 0;
    const auto tick = static_cast<long long>(std::floor(secondsSinceEpoch / (kTickMilliseconds / 1000.0)));
    // Taking the remainder twice keeps it within 0 to 3 even for a negative tick. At 1.0 s the
    // tick is floor(1.0 / 0.085) = 11, giving pose 11 % 4 + 1 = 4.
    return static_cast<int>(((tick % 4) + 4) % 4) + 1;
}

void ReadingCatMarkerItem::updateTimer() {
    // Paused while resting: a still cat costs nothing.
    if (walking_ && !reduceMotion_) {
        timer_.start();
    } else {
        timer_.stop();
    }
    // Repaints at once, so the resting pose shows as soon as walking stops.
    update();
}

void ReadingCatMarkerItem::paint(QPainter* painter) {
    const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const QImage image = ReadingCatArtwork::shared().sprite(frameIndex(walking_, reduceMotion_, seconds));
    if (image.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Fitted into the square, keeping its proportions, centred.
    const double side = std::min(width(), height());
    // An item 40 by 30 with a 20 by 10 image gives side 30, scale 1.5, size 30 by 15, drawn at (5,
    // 7.5).
    const double scale = side / std::max(image.width(), image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    painter->drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), image);
}

}  // namespace ondine
