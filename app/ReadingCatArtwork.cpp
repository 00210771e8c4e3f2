/*
 * Cuts the cat's poses from the sprite sheet and renders the fallback symbol at construction.
 * sprite() hands out a pose or the symbol, and marker() builds double-resolution markers under the
 * mutex and caches them.
 */
#include "ReadingCatArtwork.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "platform/Paths.h"
#include "ui/TrackedCaptionText.h"

namespace ondine {

namespace {

// Every cell of the sheet keeps a free margin around its drawing.
constexpr int kMarginLeft = 1;
constexpr int kMarginRight = 2;
constexpr int kMarginTop = 3;
constexpr int kMarginBottom = 1;

// The sheet is split into kFrames equal cells, and each pose is its cell less the margins: a sheet
// 500 by 40 gives cells 100 wide and poses 97 by 36 at x = 1, 101, 201 and so on. A cell falling
// outside the sheet is skipped, so fewer poses may come back.
std::vector<QImage> cutFrames(const QImage& sheet) {
    std::vector<QImage> frames;
    if (sheet.isNull() || sheet.width() <= 24 || sheet.height() <= 5) return frames;
    const int cell = sheet.width() / ReadingCatArtwork::kFrames;
    const int width = cell - kMarginLeft - kMarginRight;
    const int height = sheet.height() - kMarginTop - kMarginBottom;
    for (int k = 0; k < ReadingCatArtwork::kFrames; ++k) {
        const QRect rect(k * cell + kMarginLeft, kMarginTop, width, height);
        if (width <= 0 || height <= 0 || !sheet.rect().contains(rect)) continue;
        frames.push_back(sheet.copy(rect).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    return frames;
}

// Always a 64 by 64 image, left fully transparent when the SVG cannot be read.
QImage renderSymbol(const QString& path) {
    QSvgRenderer renderer(path);
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

}  // namespace

ReadingCatArtwork& ReadingCatArtwork::shared() {
    static ReadingCatArtwork artwork = [] {
        const auto folder = Paths::current().resourcesFolder;
        return ReadingCatArtwork(QString::fromStdString((folder / "ReadingCat.png").string()),
                                 QString::fromStdString((folder / "icons" / "cat.svg").string()));
    }();
    return artwork;
}

ReadingCatArtwork::ReadingCatArtwork(const QString& sheet, const QString& symbol)
    : frames_(cutFrames(QImage(sheet))), symbol_(renderSymbol(symbol)) {}

QImage ReadingCatArtwork::sprite(int index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < frames_.size()) return frames_[static_cast<std::size_t>(index)];
    return symbol_;
}

QImage ReadingCatArtwork::marker(double fontSize, int pose) {
    // Poses without a frame are never cached; they get the symbol through sprite().
    if (pose < 0 || static_cast<std::size_t>(pose) >= frames_.size()) return sprite(pose);
    const QString key = QString::fromStdString(TrackedCaptionText::markerCacheKey(fontSize, pose));
    std::lock_guard lock(mutex_);
    // Held from lookup to insert, so the two threads never fill the cache at once.
    if (const QImage* cached = cache_.object(key)) return *cached;

    const QImage& frame = frames_[static_cast<std::size_t>(pose)];
    const auto geometry = TrackedCaptionText::markerGeometry(fontSize, {double(frame.width()), double(frame.height())});
    // On failure the unscaled frame is returned uncached, so a later call tries again.
    if (!geometry) return frame;
    QImage image(geometry->pixelWidth, geometry->pixelHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return frame;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The cat rectangle is given in points; scaling by 2 fills the pixel image, which the
        // device pixel ratio of 2 then shows at half its pixel size.
        painter.scale(2, 2);
        const Rect& cat = geometry->catRect;
        painter.drawImage(QRectF(cat.x, cat.y, cat.width, cat.height), frame);
    }
    image.setDevicePixelRatio(2);
    cache_.insert(key, new QImage(image));
    return image;
}

}  // namespace ondine
