#pragma once

#include <QCache>
#include <QImage>
#include <QString>

#include <mutex>
#include <vector>

namespace ondine {

// The reading cat's pictures: the poses cut from the sprite sheet (resting
// first, then four walking poses) and, per font size and pose, the marker
// image drawn behind a caption's newest word, prepared once at twice the
// point size and kept in a small cache so that redrawing a caption never
// rescales the artwork. A missing or unusable sheet is not an error: every
// pose falls back to the bundled cat symbol.
//
// Used from the GUI thread and from the scene graph's render thread while
// the GUI thread waits for it; the cache is locked for both.
class ReadingCatArtwork {
public:
    static constexpr int kFrames = 5;
    static constexpr int kCacheEntries = 128;

    // The process's artwork, read from the resources folder on first use.
    static ReadingCatArtwork& shared();

    // Reads the sheet at `sheet` and the fallback symbol at `symbol` (SVG).
    ReadingCatArtwork(const QString& sheet, const QString& symbol);

    // The poses cut from the sheet; empty when it is missing or unusable.
    const std::vector<QImage>& frames() const { return frames_; }
    // Pose `index` at scale 1, or the cat symbol when there is no such frame.
    QImage sprite(int index) const;
    // The marker for captions of `fontSize` points in pose `pose`: the cat at
    // the right end of a cell `markerWidth(fontSize)` wide, device pixel ratio 2.
    QImage marker(double fontSize, int pose);

private:
    std::vector<QImage> frames_;
    QImage symbol_;
    std::mutex mutex_;
    QCache<QString, QImage> cache_{kCacheEntries};
};

}  // namespace ondine
