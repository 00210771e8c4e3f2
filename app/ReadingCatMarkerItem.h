#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QTimer>

namespace ondine {

// The stand-alone reading cat (the QML type ReadingCatMarker): resting, or
// walking in a loop while something is going on, in a square of its size.
class ReadingCatMarkerItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ReadingCatMarker)
    Q_PROPERTY(bool walking READ walking WRITE setWalking NOTIFY walkingChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

public:
    // A walking step lasts this long.
    static constexpr int kTickMilliseconds = 85;

    explicit ReadingCatMarkerItem(QQuickItem* parent = nullptr);

    bool walking() const { return walking_; }
    bool reduceMotion() const { return reduceMotion_; }
    void setWalking(bool walking);
    void setReduceMotion(bool reduce);

    // The pose at `secondsSinceEpoch`: walking poses 1–4 in turn, one per
    // tick, or 0 (resting) while not walking or while motion is reduced.
    static int frameIndex(bool walking, bool reduceMotion, double secondsSinceEpoch);

    void paint(QPainter* painter) override;

signals:
    void walkingChanged();
    void reduceMotionChanged();

private:
    void updateTimer();

    bool walking_ = false;
    bool reduceMotion_ = false;
    QTimer timer_;
};

}  // namespace ondine
