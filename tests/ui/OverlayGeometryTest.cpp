/*
 * Checks the pure rules OverlayGeometry applies to a floating panel's frame. They cover where a
 * new panel goes, which screen a saved frame belongs to, and when a saved frame is restored or
 * replaced by the default. They also cover how content height moves the top edge while the bottom
 * stays put, and how the grip and the user change only the width. One stateful OverlayGeometry
 * tracks expansion to the full visible frame and remembers the frame to restore and save. Frames
 * are saved to preferences as text, and parseFrame rejects any malformed value.
 */
#include "ui/OverlayGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "platform/InMemoryPreferences.h"

namespace ondine {

// Lets gtest print a Rect when an EXPECT_EQ on frames fails.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "{" << r.x << ", " << r.y << ", " << r.width << " × " << r.height << "}";
}

namespace {

using Geometry = OverlayGeometry;

// A 1920 × 1080 screen with a 30-point panel along its top.
const Rect kScreen{0, 30, 1920, 1050};

TEST(OverlayGeometryTest, ANewPanelSitsCentredAboveTheBottomOfTheScreen) {
    struct Case {
        const char* name;
        std::optional<Rect> visible;
        Rect frame;
    };
    // On kScreen the panel is 900 wide and centred: x = (1920 − 900) / 2 = 510, y = 1080 − 48 − 88
    // = 944. On the 800-wide screen the expected width of 776 leaves 12 on each side. With no
    // screen, the frame sits at the origin.
    const Case cases[] = {
        // Bottom edge 48 above the visible bottom at 1080.
        {"wide screen", kScreen, {510, 944, 900, 88}},
        {"narrow screen keeps a margin", Rect{100, 0, 800, 600}, {112, 464, 776, 88}},
        {"no screen", std::nullopt, {0, 0, 900, 88}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Geometry::defaultFrame(c.visible), c.frame) << c.name;
        EXPECT_EQ(Geometry::presentedFrame(std::nullopt, c.visible), c.frame) << c.name;
    }
}

TEST(OverlayGeometryTest, ANewPanelKeepsClearOfTheMainWindowsStartAndStopRow) {
    // A 1280 × 800 screen; the main window's capture row, near its bottom.
    const Rect screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        std::optional<Rect> keepClear;
        double y;
    };
    // On this screen the usual y is 800 − 48 − 88 = 664. The row at 580–670 would lie under a
    // panel grown upward from there, so the panel moves to 48 below the top. The row at 100–190
    // leaves the bottom clear.
    const Case cases[] = {
        {"nothing to keep clear: at the bottom", std::nullopt, 664},
        {"a row the grown panel would cover: at the top", Rect{191, 580, 898, 90}, 48},
        {"a row high up: the bottom is clear", Rect{191, 100, 898, 90}, 664},
        // A row across the whole screen: nowhere is clear, the usual place stays.
        {"no room elsewhere: at the bottom", Rect{0, 100, 1280, 650}, 664},
    };
    for (const Case& c : cases) {
        const Rect frame = Geometry::defaultFrame(screen, c.keepClear);
        EXPECT_EQ(frame.y, c.y) << c.name;
        EXPECT_EQ(frame.height, Geometry::kMinimumHeight) << c.name;
        EXPECT_EQ(Geometry::presentedFrame(std::nullopt, screen, c.keepClear), frame) << c.name;
    }
}

TEST(OverlayGeometryTest, ASavedFrameBelongsToTheScreenItIsMostlyOn) {
    const Rect left{0, 0, 1280, 800};
    const Rect right{1280, 0, 1920, 1080};
    const std::vector<Rect> screens{left, right};
    // The frame at 1000–1900 has 280 points on the left screen and 620 on the right, so it goes
    // right. The frame at 900–1400 has 380 on the left and 120 on the right, so it goes left.
    EXPECT_EQ(Geometry::screenFor(Rect{1600, 900, 900, 150}, screens, left), right);
    // Straddling both, it goes with the larger part.
    EXPECT_EQ(Geometry::screenFor(Rect{1000, 300, 900, 150}, screens, left), right);
    EXPECT_EQ(Geometry::screenFor(Rect{900, 300, 500, 150}, screens, right), left);
    // On no screen (a monitor unplugged), or nothing saved: the fallback.
    EXPECT_EQ(Geometry::screenFor(Rect{5000, 0, 900, 150}, screens, left), left);
    EXPECT_EQ(Geometry::screenFor(std::nullopt, screens, right), right);
    // The panel saved on the second screen comes back there, not centred on the first.
    const Rect saved{1700, 900, 900, 150};
    EXPECT_EQ(Geometry::presentedFrame(saved, Geometry::screenFor(saved, screens, left)).x, 1700);
}

TEST(OverlayGeometryTest, ASavedFrameIsRestoredAtTheMinimumHeightWhenItCanBeSeen) {
    struct Case {
        const char* name;
        Rect saved;
        std::optional<Rect> visible;
        Rect frame;
    };
    const Rect fallback = Geometry::defaultFrame(kScreen);
    const Rect noScreenFallback = Geometry::defaultFrame(std::nullopt);
    // A tall saved frame keeps its bottom edge at 800 and shrinks to 88, so y = 712. A width of
    // 100 is raised to 350. At x 1860, 60 points show and the frame is kept; at 1900 only 20 show,
    // so the default is used. Without a screen the frame is kept unless it is not finite or lies
    // far out, as at 1e12.
    const Case cases[] = {
        // A tall saved panel shrinks to 88 on its bottom edge.
        {"on screen", {200, 500, 700, 300}, kScreen, {200, 712, 700, 88}},
        {"already at the minimum", {200, 500, 700, 88}, kScreen, {200, 500, 700, 88}},
        {"narrower than the minimum", {200, 500, 100, 88}, kScreen, {200, 500, 350, 88}},
        {"mostly off the right edge, a grip's worth visible", {1860, 500, 700, 88}, kScreen, {1860, 500, 700, 88}},
        {"off the right edge (a screen that is gone)", {2000, 500, 700, 88}, kScreen, fallback},
        {"above the screen", {200, -400, 700, 88}, kScreen, fallback},
        {"only a sliver visible", {1900, 500, 700, 88}, kScreen, fallback},
        {"far beyond any desktop", {1e12, 500, 700, 88}, std::nullopt, noScreenFallback},
        {"no width", {200, 500, 0, 88}, kScreen, fallback},
        {"not a number", {200, NAN, 700, 88}, std::nullopt, noScreenFallback},
        {"no screen to check against", {5000, 5000, 700, 88}, std::nullopt, {5000, 5000, 700, 88}},
    };
    for (const Case& c : cases) EXPECT_EQ(Geometry::presentedFrame(c.saved, c.visible), c.frame) << c.name;
}

TEST(OverlayGeometryTest, GrowingContentRaisesTheTopEdgeAndKeepsTheBottom) {
    struct Case {
        const char* name;
        Rect frame;
        double contentHeight;
        std::optional<Rect> expected;
    };
    // The bottom edge, 900 + 120 = 1020, stays fixed. A height of 250 gives y = 770, and 150.2
    // rounds up to 151, giving y = 869. Growing from y 40 would put the top at −90, above the
    // visible top at 30, so y is 30. At 2000 high, the bottom is held at 1080 instead, so y = 1080
    // − 2000 = −920.
    const Case cases[] = {
        {"two rows to six", {500, 900, 900, 120}, 250, Rect{500, 770, 900, 250}},
        {"shrinking lowers the top", {500, 770, 900, 250}, 120, Rect{500, 900, 900, 120}},
        {"fractions round up", {500, 900, 900, 120}, 150.2, Rect{500, 869, 900, 151}},
        {"never below the minimum height", {500, 900, 900, 120}, 40, Rect{500, 932, 900, 88}},
        {"less than a point is no change", {500, 900, 900, 120.5}, 120.2, std::nullopt},
        {"one point is", {500, 900, 900, 120}, 121, Rect{500, 899, 900, 121}},
        // The top would pass the visible top at 30: the panel moves down to it.
        {"at the top of the screen", {500, 40, 900, 120}, 250, Rect{500, 30, 900, 250}},
        // Taller than the visible frame: its bottom stays on the visible bottom.
        {"taller than the screen", {500, 40, 900, 120}, 2000, Rect{500, -920, 900, 2000}},
        {"a height that is no number", {500, 900, 900, 120}, NAN, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Geometry::resized(c.frame, c.contentHeight, kScreen), c.expected) << c.name;
    // Without a screen nothing holds the top back.
    EXPECT_EQ(Geometry::resized({500, 40, 900, 120}, 250, std::nullopt), (Rect{500, -90, 900, 250}));
}

// resize is allowed before expansion. expand needs a screen and works only once until restore.
// While expanded, content sizes are ignored, and frameToSave gives the frame from before
// expansion, so the full-screen frame is never saved.
TEST(OverlayGeometryTest, ExpandedThePanelFillsTheScreenAndRestoresItsFrame) {
    Geometry geometry;
    const Rect panel{500, 900, 900, 120};
    EXPECT_EQ(geometry.resize(panel, 250, kScreen), (Rect{500, 770, 900, 250}));
    EXPECT_FALSE(geometry.restore().has_value()) << "nothing to restore before expanding";
    EXPECT_FALSE(geometry.expand(panel, std::nullopt).has_value()) << "no screen to fill";

    EXPECT_EQ(geometry.expand(panel, kScreen), kScreen);
    EXPECT_TRUE(geometry.isExpanded());
    EXPECT_FALSE(geometry.expand(kScreen, kScreen).has_value()) << "already expanded";
    EXPECT_FALSE(geometry.resize(kScreen, 250, kScreen).has_value()) << "content size is ignored";
    EXPECT_EQ(geometry.frameToSave(kScreen), panel);

    // restore hands back the remembered frame once and then has nothing left.
    EXPECT_EQ(geometry.restore(), panel);
    EXPECT_FALSE(geometry.isExpanded());
    EXPECT_FALSE(geometry.restore().has_value());
    EXPECT_EQ(geometry.frameToSave(panel), panel);
}

TEST(OverlayGeometryTest, TheUserChangesOnlyTheWidth) {
    const Rect panel{500, 900, 900, 120};
    // Only the width follows the request: the height stays 120 whatever is asked. The width is
    // clamped to at least 350, and a NaN width keeps the current 900.
    EXPECT_EQ(Geometry::userResize(panel, {1000, 400}), (Size{1000, 120}));
    EXPECT_EQ(Geometry::userResize(panel, {200, 400}), (Size{350, 120}));
    EXPECT_EQ(Geometry::userResize(panel, {NAN, 400}), (Size{900, 120}));
}

TEST(OverlayGeometryTest, TheGripWidensUpToTheScreensRightEdge) {
    struct Case {
        const char* name;
        Rect start;
        double movement;
        std::optional<Rect> visible;
        double width;
    };
    // The width may reach the right edge of the visible frame: 1920 − 500 = 1420. A panel at x
    // 1700 has only 220 left before that edge, but the 350 minimum wins. With no screen, 900 +
    // 5000 is capped at 4096.
    const Case cases[] = {
        {"wider", {500, 900, 900, 120}, 200, kScreen, 1100},
        {"narrower", {500, 900, 900, 120}, -300, kScreen, 600},
        {"stops at the right edge", {500, 900, 900, 120}, 800, kScreen, 1420},
        {"never below the minimum", {500, 900, 900, 120}, -800, kScreen, 350},
        {"the minimum wins near the edge", {1700, 900, 400, 120}, 0, kScreen, 350},
        {"no screen", {500, 900, 900, 120}, 5000, std::nullopt, 4096},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Geometry::gripWidth(c.start, c.movement, c.visible), c.width) << c.name;
}

TEST(OverlayGeometryTest, TheSavedFrameSurvivesTheSettingsFile) {
    InMemoryPreferences preferences;
    EXPECT_FALSE(Geometry::loadFrame(preferences).has_value());
    const Rect frame{-1280.5, 712.25, 900, 88};
    // saveFrame gives an empty optional on success and a value when it refuses. Negative and
    // fractional coordinates survive the round trip.
    EXPECT_FALSE(Geometry::saveFrame(preferences, frame).has_value());
    EXPECT_EQ(Geometry::loadFrame(preferences), frame);

    // A frame that could not be restored is not written.
    EXPECT_TRUE(Geometry::saveFrame(preferences, {0, 0, NAN, 88}).has_value());
    // The refused NaN frame did not overwrite the frame stored before it.
    EXPECT_EQ(Geometry::loadFrame(preferences), frame);

    // Another kind of value under the key reads as no saved frame.
    preferences.setDouble(Geometry::kFrameKey, 3.0);
    EXPECT_FALSE(Geometry::loadFrame(preferences).has_value());
}

TEST(OverlayGeometryTest, AMalformedSavedFrameReadsAsNone) {
    EXPECT_EQ(Geometry::parseFrame(" 10  20\t900 88 "), (Rect{10, 20, 900, 88}));
    // Each of these fails: the wrong count of fields, separators other than whitespace, unit
    // suffixes, NaN, infinity, an overflowing exponent, a width that is not positive, a zero
    // height, and an explicit plus sign.
    const char* malformed[] = {
        "",              "10 20 900",     "10 20 900 88 5", "ten 20 900 88",  "10,20,900,88",  "10 20 900 88px",
        "nan 20 900 88", "10 inf 900 88", "10 20 1e999 88", "10 20 -900 88", "10 20 900 0", "+10 20 900 88",
    };
    for (const char* saved : malformed) EXPECT_FALSE(Geometry::parseFrame(saved).has_value()) << saved;
}

}  // namespace
}  // namespace ondine
