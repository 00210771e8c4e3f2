#pragma once

#include <algorithm>
#include <cmath>

namespace ondine {

// A size in points.
struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle in points in the desktop's coordinates as Qt has them: the
// origin at the top left, y growing downwards. `x` and `y` are the top-left
// corner, so the top edge is `y` and the bottom edge `y + height`.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double left() const { return x; }
    double top() const { return y; }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    Size size() const { return {width, height}; }

    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }
    // The overlap of two rectangles; empty (zero width or height) when they do not meet.
    Rect intersected(const Rect& other) const {
        const double l = std::max(left(), other.left());
        const double t = std::max(top(), other.top());
        const double r = std::min(right(), other.right());
        const double b = std::min(bottom(), other.bottom());
        return {l, t, std::max(r - l, 0.0), std::max(b - t, 0.0)};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace ondine
