#pragma once

namespace ondine {

// The toolkit-free part of the tracked caption view (a caption text with an
// optional dimmed prefix and the reading marker behind its newest word):
// what the marker takes up, which the row breaking of the floating lanes
// must leave free on every row.
struct TrackedCaptionText {
    // Width in points of the marker cell behind a text of point size
    // `fontSize`: the cat (at least 15 points wide) and a gap before it.
    static double markerWidth(double fontSize);
};

}  // namespace ondine
