/*
 * Tests for TrackedCaptionText: its static helpers for the caption marker, and the Walk that
 * animates the marker's poses. The helpers are checked with tables of inputs: when the marker
 * shows, how a caption splits into dimmed and normal text, the cache key of a prepared marker, and
 * the marker's geometry. The Walk tests drive a ManualQueue as a virtual clock and record each
 * pose change, with its time, through the walk's change handler. Tracking reduced motion and
 * destroying the walk must both stop the animation.
 */
#include "ui/TrackedCaptionText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

namespace ondine {
namespace {

using namespace std::chrono_literals;
using Tracked = TrackedCaptionText;

TEST(TrackedCaptionTextTest, TheMarkerNeedsAWordToFollow) {
    struct Case {
        bool tracks;
        const char* shown;
        bool marker;
    };
    const Case cases[] = {
        {true, "Hello", true},  {true, "\u2026", false},   {true, "", false},
        {false, "Hello", false}, {true, "\u2026 y", true}, {true, "...", true},
    };
    // The marker needs visible text that is not only the ellipsis placeholder. Three ASCII dots
    // count as text.
    for (const Case& c : cases) EXPECT_EQ(Tracked::showsMarker(c.tracks, c.shown), c.marker) << c.shown;
}

TEST(TrackedCaptionTextTest, OnlyTheTextFromOlderCaptionsIsDimmed) {
    struct Case {
        const char* text;
        const char* prefix;
        bool hasColor;
        Tracked::DimmedSplit split;
    };
    const Case cases[] = {
        {"Uno dos tres", "Uno dos ", true, {"Uno dos ", "tres"}},
        // Revealed no further than the older text yet.
        {"Uno", "Uno dos ", true, {"Uno", ""}},
        {"Uno dos ", "Uno dos ", true, {"Uno dos ", ""}},
        {"Otra cosa", "Uno dos ", true, {"", "Otra cosa"}},
        {"Uno dos tres", "", true, {"", "Uno dos tres"}},
        {"Uno dos tres", "Uno dos ", false, {"", "Uno dos tres"}},
    };
    // Text is dimmed only when a colour is given and the caption still follows the older text. A
    // caption revealed only partway into that text is dimmed in full.
    for (const Case& c : cases) EXPECT_EQ(Tracked::dimmedSplit(c.text, c.prefix, c.hasColor), c.split) << c.text;
}

TEST(TrackedCaptionTextTest, PreparedMarkersAreKeyedByFontSizeAndPose) {
    struct Case {
        double fontSize;
        int pose;
        const char* key;
    };
    const Case cases[] = {
        {19, 2, "19.0-2"},   {21.5, 3, "21.5-3"}, {26.25, 0, "26.25-0"},
        {32.5, 4, "32.5-4"}, {0.1 + 0.2, 1, "0.30000000000000004-1"},
    };
    // The font size is printed with at least one decimal but no more than round-tripping needs, so
    // 19 becomes "19.0" and 0.1 + 0.2 keeps all its digits.
    for (const Case& c : cases) EXPECT_EQ(Tracked::markerCacheKey(c.fontSize, c.pose), c.key);
}

TEST(TrackedCaptionTextTest, TheCatStandsAtTheRightEndOfItsCell) {
    // 19 points: the cat is 17.48 wide, the cell 21; a 100 × 80 frame makes
    // it 13.984 high; the bitmap at twice the size rounds up to 42 × 28.
    const auto large = Tracked::markerGeometry(19, {100, 80});
    ASSERT_TRUE(large.has_value());
    EXPECT_DOUBLE_EQ(large->catWidth, 17.48);
    EXPECT_DOUBLE_EQ(large->cellWidth, 21);
    EXPECT_DOUBLE_EQ(large->catHeight, 13.984);
    EXPECT_EQ(large->pixelWidth, 42);
    EXPECT_EQ(large->pixelHeight, 28);
    // x is the cell width minus the cat width, which puts the cat flush against the cell's right
    // edge.
    EXPECT_DOUBLE_EQ(large->catRect.x, 21 - 17.48);
    // The bitmap is 28 pixels high at twice the size, so 14 points is its bottom edge.
    EXPECT_DOUBLE_EQ(large->catRect.bottom(), 14);  // on the bitmap's bottom edge
    EXPECT_DOUBLE_EQ(large->catRect.width, 17.48);

    // Small fonts keep the cat at 15 points.
    EXPECT_EQ(Tracked::markerGeometry(10, {60, 60}),
              (Tracked::MarkerGeometry{15, 17, 15, 34, 30, Rect{2, 0, 15, 15}}));

    // Nothing to draw a prepared marker from.
    EXPECT_FALSE(Tracked::markerGeometry(19, {0, 80}).has_value());
    // A zero or NaN frame dimension, or a NaN font size, leaves nothing to scale from, so no
    // geometry is returned.
    EXPECT_FALSE(Tracked::markerGeometry(19, {100, NAN}).has_value());
    EXPECT_FALSE(Tracked::markerGeometry(NAN, {100, 80}).has_value());
}

// One recorded pose change, stamped with the virtual time at which it happened.
struct Pose {
    std::chrono::milliseconds at;
    int pose;
    friend bool operator==(const Pose&, const Pose&) = default;
};

// Printing poses as "time:pose" makes a failed vector comparison readable.
std::ostream& operator<<(std::ostream& out, const Pose& p) { return out << p.at.count() << "ms:" << p.pose; }

class TrackedCaptionWalkTest : public ::testing::Test {
protected:
    TrackedCaptionWalkTest() {
        // The handler records every change the walk reports, so the tests compare whole sequences
        // of poses.
        walk->setChangeHandler([this] {
            poses.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(queue.now()), walk->pose()});
        });
    }
    void TearDown() override {
        // The walk is destroyed before the queue drains. Any timers it left behind then run with
        // no walk, and must not record anything.
        walk.reset();
        queue.runUntilIdle();
    }

    ManualQueue queue;
    std::unique_ptr<Tracked::Walk> walk = std::make_unique<Tracked::Walk>(queue);
    std::vector<Pose> poses;
};

TEST_F(TrackedCaptionWalkTest, EachNewWordWalksFiveStepsThenRests) {
    walk->follow("Hola", true, false);
    queue.runAll();
    // Poses change every 65 ms. Five steps cycle 1→2→3→4→1, and then the cat rests at pose 0 one
    // step later.
    EXPECT_EQ(poses, (std::vector<Pose>{{0ms, 1}, {65ms, 2}, {130ms, 3}, {195ms, 4}, {260ms, 1}, {325ms, 0}}));

    // The same text shown again is no new word.
    poses.clear();
    walk->follow("Hola", true, false);
    queue.runAll();
    EXPECT_TRUE(poses.empty());
}

TEST_F(TrackedCaptionWalkTest, ACutShortRunLeavesThePoseAndTheNextContinuesTheCycle) {
    walk->follow("Hola", true, false);
    queue.advance(100ms);
    // A new word at 100 ms moves the pose straight from 2 to 3. It then takes five more steps (3,
    // 4, 1, 2, 3) from there before resting at 425 ms.
    walk->follow("Hola a", true, false);
    queue.runAll();
    EXPECT_EQ(poses, (std::vector<Pose>{{0ms, 1},
                                        {65ms, 2},
                                        {100ms, 3},
                                        {165ms, 4},
                                        {230ms, 1},
                                        {295ms, 2},
                                        {360ms, 3},
                                        {425ms, 0}}));

    // The placeholder has no marker: the run stops where it is.
    poses.clear();
    walk->follow("Hola a todos", true, false);
    queue.advance(70ms);
    walk->follow("\u2026", true, false);
    queue.runAll();
    // The run began at 425 ms and reached pose 2 at 490 ms. The placeholder at 495 ms stops it
    // there without a rest pose.
    EXPECT_EQ(poses, (std::vector<Pose>{{425ms, 1}, {490ms, 2}}));
    EXPECT_EQ(walk->pose(), 2);
}

TEST_F(TrackedCaptionWalkTest, WithReducedMotionTheCatRests) {
    walk->follow("Hola", true, false);
    queue.advance(70ms);
    // Turning on reduced motion in the middle of a run snaps the pose to 0 at once and reports the
    // change.
    walk->setReduceMotion(true);
    EXPECT_EQ(walk->pose(), 0);
    EXPECT_EQ(poses.back(), (Pose{70ms, 0}));

    // The rest of the run and a new word while motion is reduced: the cat
    // stays resting, with nothing to redraw.
    poses.clear();
    queue.runAll();
    // Passing the third argument as true means this new word starts no run either.
    walk->follow("Hola a", true, true);
    queue.runAll();
    EXPECT_EQ(walk->pose(), 0);
    EXPECT_TRUE(poses.empty());
}

TEST_F(TrackedCaptionWalkTest, GoingAwayEndsTheRun) {
    walk->follow("Hola", true, false);
    const std::size_t before = poses.size();
    // Destroying the walk mid-run must cancel its remaining steps, so no more poses are recorded.
    walk.reset();
    queue.runAll();
    EXPECT_EQ(poses.size(), before);
}

}  // namespace
}  // namespace ondine
