#include "ui/OverlayGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace ondine {

namespace {

// Enough of a saved panel on the screen to see it and drag it back.
constexpr double kUsableOverlapWidth = 48;
constexpr double kUsableOverlapHeight = 24;

bool withinDesktop(double value) {
    return std::isfinite(value) && std::abs(value) <= OverlayGeometry::kLargestCoordinate;
}

// The top edge for a frame of `height` whose bottom edge is `bottom`: the
// bottom stays unless the top would pass the visible top; then the panel
// moves down to it, yet its bottom never goes below the visible bottom.
double topKeepingBottom(double bottom, double height, const std::optional<Rect>& visible) {
    double top = bottom - height;
    if (visible && top < visible->top()) top = std::min(visible->top(), visible->bottom() - height);
    return top;
}

std::string number(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

double OverlayGeometry::initialWidth(const std::optional<Rect>& visible) {
    if (!visible) return kPreferredWidth;
    return std::min(visible->width - kScreenMargin, kPreferredWidth);
}

Rect OverlayGeometry::defaultFrame(const std::optional<Rect>& visible, const std::optional<Rect>& keepClear) {
    const double width = initialWidth(visible);
    if (!visible) return {0, 0, width, kMinimumHeight};
    const double x = visible->x + (visible->width - width) / 2;
    const Rect bottom{x, visible->bottom() - kBottomGap - kMinimumHeight, width, kMinimumHeight};
    if (!keepClear) return bottom;
    // The room each place takes once grown: the panel grows upwards from its
    // bottom edge, and at the top of the screen it is pushed down instead.
    const auto grown = [&](const Rect& frame) {
        const double height = std::max(kCaptionHeight, frame.height);
        return Rect{frame.x, topKeepingBottom(frame.bottom(), height, visible), frame.width, height};
    };
    const auto covers = [&](const Rect& frame) {
        const Rect overlap = grown(frame).intersected(*keepClear);
        return overlap.width > 0 && overlap.height > 0;
    };
    if (!covers(bottom)) return bottom;
    const Rect top{x, visible->top() + kBottomGap, width, kMinimumHeight};
    return covers(top) ? bottom : top;
}

std::optional<Rect> OverlayGeometry::screenFor(const std::optional<Rect>& saved, const std::vector<Rect>& screens,
                                               const std::optional<Rect>& fallback) {
    if (!saved) return fallback;
    std::optional<Rect> best;
    double bestArea = 0;
    for (const Rect& screen : screens) {
        const Rect overlap = saved->intersected(screen);
        const double area = overlap.width * overlap.height;
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best ? best : fallback;
}

bool OverlayGeometry::isUsableSavedFrame(const Rect& saved, const std::optional<Rect>& visible) {
    if (!withinDesktop(saved.x) || !withinDesktop(saved.y) || !withinDesktop(saved.width) ||
        !withinDesktop(saved.height) || saved.width <= 0 || saved.height <= 0)
        return false;
    if (!visible) return true;
    // Judged at the width it will get, so a hand-edited narrow frame that
    // would be widened onto the screen counts as on the screen.
    Rect widened = saved;
    widened.width = std::max(saved.width, kMinimumWidth);
    const Rect overlap = widened.intersected(*visible);
    return overlap.width >= kUsableOverlapWidth && overlap.height >= kUsableOverlapHeight;
}

Rect OverlayGeometry::presentedFrame(const std::optional<Rect>& saved, const std::optional<Rect>& visible,
                                     const std::optional<Rect>& keepClear) {
    Rect frame = defaultFrame(visible, keepClear);
    if (saved && isUsableSavedFrame(*saved, visible)) {
        frame = *saved;
        frame.width = std::max(frame.width, kMinimumWidth);
    }
    // The content reports its height once laid out; until then the panel
    // has the height of a header and one row of each lane.
    if (auto fitted = resized(frame, kMinimumHeight, visible)) frame = *fitted;
    return frame;
}

std::optional<Rect> OverlayGeometry::resized(const Rect& frame, double contentHeight,
                                             const std::optional<Rect>& visible) {
    // A height that is not a number is no measurement; keep the panel as it is.
    if (std::isnan(contentHeight)) return std::nullopt;
    const double height = std::max(std::ceil(std::min(contentHeight, kLargestCoordinate)), kMinimumHeight);
    if (std::abs(height - frame.height) < 1) return std::nullopt;
    return Rect{frame.x, topKeepingBottom(frame.bottom(), height, visible), frame.width, height};
}

Size OverlayGeometry::userResize(const Rect& current, Size proposed) {
    const double width = std::isnan(proposed.width) ? current.width : proposed.width;
    return {std::max(width, kMinimumWidth), current.height};
}

double OverlayGeometry::gripWidth(const Rect& startFrame, double pointerMovement, const std::optional<Rect>& visible) {
    const double limit = visible ? visible->right() - startFrame.left() : kWidthLimitWithoutScreen;
    const double movement = std::isfinite(pointerMovement) ? pointerMovement : 0;
    // The minimum wins over the screen's edge: a panel near the right edge
    // keeps its minimum width rather than collapsing.
    return std::max(std::min(startFrame.width + movement, limit), kMinimumWidth);
}

std::string OverlayGeometry::serializeFrame(const Rect& frame) {
    return number(frame.x) + " " + number(frame.y) + " " + number(frame.width) + " " + number(frame.height);
}

std::optional<Rect> OverlayGeometry::parseFrame(std::string_view saved) {
    std::vector<double> values;
    std::size_t i = 0;
    while (i < saved.size()) {
        if (saved[i] == ' ' || saved[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < saved.size() && saved[end] != ' ' && saved[end] != '\t') ++end;
        double value = 0;
        const auto [stop, error] = std::from_chars(saved.data() + i, saved.data() + end, value);
        if (error != std::errc() || stop != saved.data() + end || !std::isfinite(value)) return std::nullopt;
        values.push_back(value);
        if (values.size() > 4) return std::nullopt;
        i = end;
    }
    if (values.size() != 4 || values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return Rect{values[0], values[1], values[2], values[3]};
}

std::optional<Rect> OverlayGeometry::loadFrame(const PreferencesStore& preferences) {
    const std::optional<std::string> saved = preferences.getString(kFrameKey);
    if (!saved) return std::nullopt;
    return parseFrame(*saved);
}

std::optional<std::string> OverlayGeometry::saveFrame(PreferencesStore& preferences, const Rect& frame) {
    if (!frame.isFinite() || frame.width <= 0 || frame.height <= 0)
        return "The floating captions’ position could not be saved because the panel has no valid frame.";
    return preferences.setString(kFrameKey, serializeFrame(frame));
}

std::optional<Rect> OverlayGeometry::resize(const Rect& frame, double contentHeight,
                                            const std::optional<Rect>& visible) const {
    if (isExpanded()) return std::nullopt;
    return resized(frame, contentHeight, visible);
}

std::optional<Rect> OverlayGeometry::expand(const Rect& current, const std::optional<Rect>& visible) {
    if (isExpanded() || !visible) return std::nullopt;
    unexpandedFrame_ = current;
    return *visible;
}

std::optional<Rect> OverlayGeometry::restore() {
    return std::exchange(unexpandedFrame_, std::nullopt);
}

}  // namespace ondine
