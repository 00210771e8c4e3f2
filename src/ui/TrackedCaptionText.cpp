#include "ui/TrackedCaptionText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/Task.h"

namespace ondine {

double TrackedCaptionText::markerWidth(double fontSize) {
    // The sum carries rounding error (0.18 · 230 + 0.92 · 230 comes out a hair
    // above 253); without the allowance a whole extra point would be reserved.
    return std::ceil(0.18 * fontSize + std::max(0.92 * fontSize, 15.0) - 1e-9);
}

bool TrackedCaptionText::showsMarker(bool tracksLatestWord, std::string_view shown) {
    return tracksLatestWord && !shown.empty() && shown != kPlaceholder;
}

TrackedCaptionText::DimmedSplit TrackedCaptionText::dimmedSplit(std::string_view text, std::string_view dimmedPrefix,
                                                                bool hasDimmedColor) {
    if (!hasDimmedColor || dimmedPrefix.empty()) return {{}, std::string(text)};
    // The prefix may run ahead of a text that is still being revealed.
    if (dimmedPrefix.starts_with(text)) return {std::string(text), {}};
    if (text.starts_with(dimmedPrefix))
        return {std::string(dimmedPrefix), std::string(text.substr(dimmedPrefix.size()))};
    return {{}, std::string(text)};
}

std::string TrackedCaptionText::markerCacheKey(double fontSize, int pose) {
    char buffer[64];
    // Shortest fixed-point form that reads back as the same number.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, fontSize, std::chars_format::fixed);
    std::string key = error == std::errc() ? std::string(buffer, end) : std::to_string(fontSize);
    if (std::isfinite(fontSize) && key.find('.') == std::string::npos) key += ".0";
    return key + "-" + std::to_string(pose);
}

std::optional<TrackedCaptionText::MarkerGeometry> TrackedCaptionText::markerGeometry(double fontSize, Size frameSize) {
    if (!std::isfinite(fontSize) || fontSize <= 0 || !std::isfinite(frameSize.width) || frameSize.width <= 0 ||
        !std::isfinite(frameSize.height) || frameSize.height <= 0)
        return std::nullopt;
    MarkerGeometry geometry;
    geometry.catWidth = std::max(0.92 * fontSize, 15.0);
    geometry.cellWidth = markerWidth(fontSize);
    geometry.catHeight = geometry.catWidth * frameSize.height / frameSize.width;
    const double pixelWidth = std::ceil(2 * geometry.cellWidth);
    const double pixelHeight = std::ceil(2 * geometry.catHeight);
    // A marker the size of a wall is no caption marker; the view falls back
    // to the plain sprite rather than allocate it.
    if (pixelWidth > 4096 || pixelHeight > 4096) return std::nullopt;
    geometry.pixelWidth = static_cast<int>(pixelWidth);
    geometry.pixelHeight = static_cast<int>(pixelHeight);
    // The cat stands at the right end of the cell, the gap on its left
    // separating it from the text; the bitmap's rounding up leaves any spare
    // fraction of a point above it, so it stands on the text's baseline.
    geometry.catRect = {geometry.cellWidth - geometry.catWidth, pixelHeight / 2 - geometry.catHeight,
                        geometry.catWidth, geometry.catHeight};
    return geometry;
}

// --- Walk ---------------------------------------------------------------

struct TrackedCaptionText::Walk::State {
    explicit State(MainQueue& mainQueue) : queue(mainQueue) {}

    MainQueue& queue;
    int pose = 0;
    bool reduceMotion = false;
    std::optional<std::string> identity;  // the shown text of the last run, while the marker shows
    TaskHandle run;
    std::function<void()> changed;
};

namespace {

using WalkState = TrackedCaptionText::Walk::State;

void setPose(WalkState& state, int pose) {
    if (state.pose == pose) return;
    state.pose = pose;
    // While motion is reduced the cat is drawn resting whatever the pose.
    if (state.changed && !state.reduceMotion) state.changed();
}

Task<void> walk(std::shared_ptr<WalkState> state) {
    if (state->reduceMotion) {
        state->pose = 0;  // drawn as resting already, so nothing to announce
        co_return;
    }
    for (int step = 0; step < TrackedCaptionText::Walk::kSteps; ++step) {
        setPose(*state, state->pose % TrackedCaptionText::Walk::kWalkingPoses + 1);
        // A cancelled run resumes here with TaskCancelled and leaves the pose.
        co_await sleepFor(state->queue, TrackedCaptionText::Walk::kStepInterval);
    }
    setPose(*state, 0);
}

}  // namespace

TrackedCaptionText::Walk::Walk(MainQueue& queue) : state_(std::make_shared<State>(queue)) {}

TrackedCaptionText::Walk::~Walk() {
    state_->changed = nullptr;
    state_->run.cancel();
}

void TrackedCaptionText::Walk::setChangeHandler(std::function<void()> changed) { state_->changed = std::move(changed); }

void TrackedCaptionText::Walk::follow(std::string_view shown, bool tracksLatestWord, bool reduceMotion) {
    assertOnMainQueue(state_->queue);
    setReduceMotion(reduceMotion);
    if (!showsMarker(tracksLatestWord, shown)) {
        // No marker, no run; a marker that comes back starts a fresh one.
        state_->run.cancel();
        state_->identity.reset();
        return;
    }
    if (state_->identity == shown) return;
    state_->identity = std::string(shown);
    state_->run.cancel();
    state_->run = spawn(walk(state_));
}

void TrackedCaptionText::Walk::setReduceMotion(bool reduceMotion) {
    assertOnMainQueue(state_->queue);
    if (state_->reduceMotion == reduceMotion) return;
    state_->reduceMotion = reduceMotion;
    // The drawn pose changes at once when the cat was walking.
    if (state_->pose != 0 && state_->changed) state_->changed();
}

int TrackedCaptionText::Walk::pose() const { return state_->reduceMotion ? 0 : state_->pose; }

}  // namespace ondine
