// The Qt-backed pieces under the views: the main queue on the Qt event loop,
// the typesetter, the cat artwork and the caption text item.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <atomic>
#include <thread>

#include <QFile>

#include "DesktopMotionSetting.h"
#include "DisplayPlatform.h"
#include "Motion.h"
#include "PanelFixture.h"
#include "QtTypesetter.h"
#include "ReadingCatArtwork.h"
#include "TrackedCaptionItem.h"

namespace ondine {
namespace {

using testing::processFor;
using testing::processUntil;

// The 10 ms work is cancelled before the event loop runs, so only two entries ever arrive. The
// worker's work has no delay, so it lands before the 60 ms "late" work.
TEST(QtMainQueueTest, RunsWorkFromAnyThreadOnTheGuiThreadInDueOrder) {
    QtMainQueue queue;
    std::vector<std::string> ran;
    queue.postAfter(std::chrono::milliseconds(60), [&] { ran.push_back("late"); });
    const DelayedWork cancelled = queue.postAfter(std::chrono::milliseconds(10), [&] { ran.push_back("cancelled"); });
    cancelled.cancel();
    std::atomic<bool> onGuiThread = false;
    std::thread worker([&] {
        queue.post([&] {
            onGuiThread = queue.isCurrentThread();
            ran.push_back("from worker");
        });
    });
    // Joining only makes sure the post has been made. The work itself runs when processUntil turns
    // the Qt event loop on this thread.
    worker.join();
    ASSERT_TRUE(processUntil([&] { return ran.size() == 2; }));
    EXPECT_THAT(ran, ::testing::ElementsAre("from worker", "late"));
    EXPECT_TRUE(onGuiThread);
}

// Breaks found by walking one layout from each previous break must equal the breaks a fresh layout
// gives from the same start. So suggestLineBreak must not depend on state left by earlier calls.
TEST(QtTypesetterTest, BreaksRowByRowExactlyAsFromAnyStart) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(21);
    const QtTypesetter typesetter(font);
    const std::u16string text =
        u"Buenos días a todos, gracias por venir hoy. Supercalifragilisticexpialidocious-and-even-longer words.";
    const auto layout = typesetter.layout(text);
    std::size_t start = 0;
    std::vector<std::size_t> lengths;
    while (start < text.size()) {
        const std::size_t length = layout->suggestLineBreak(start, 180);
        // A zero length would never advance start and the loop would spin forever, so the test
        // stops here instead.
        ASSERT_GT(length, 0u);
        lengths.push_back(length);
        start += length;
    }
    ASSERT_GE(lengths.size(), 4u);
    // The same breaks when each row is asked for on its own.
    start = 0;
    for (std::size_t length : lengths) {
        // A new layout for every row, so each answer starts from nothing but the text and the
        // start offset.
        EXPECT_EQ(typesetter.layout(text)->suggestLineBreak(start, 180), length);
        start += length;
    }
    // A word wider than the row is cut rather than overflowing.
    const std::u16string word = u"Supercalifragilisticexpialidocious";
    // The word alone at width 120 must come back shorter than its full length of code units.
    EXPECT_LT(typesetter.layout(word)->suggestLineBreak(0, 120), word.size());
}

TEST(ReadingCatArtworkTest, CutsFivePosesAndFallsBackToTheSymbolWithoutASheet) {
    const QString resources = QString::fromStdString(Paths::current().resourcesFolder.string());
    ReadingCatArtwork artwork(resources + "/ReadingCat.png", resources + "/icons/cat.svg");
    const QImage sheet(resources + "/ReadingCat.png");
    ASSERT_EQ(artwork.frames().size(), 5u);
    // Each frame's expected size is a fifth of the sheet's width less 3, by the sheet's height
    // less 4. For example, a 500×100 sheet gives 97×96 frames.
    EXPECT_EQ(artwork.frames()[0].size(), QSize(sheet.width() / 5 - 3, sheet.height() - 4));
    // The resting pose differs from the walking ones.
    EXPECT_NE(artwork.frames()[0], artwork.frames()[1]);

    const QImage marker = artwork.marker(19, 2);
    EXPECT_EQ(marker.devicePixelRatio(), 2);
    // At device pixel ratio 2, the image is twice the logical markerWidth(19) wide in device
    // pixels.
    EXPECT_EQ(marker.width(), 2 * int(TrackedCaptionText::markerWidth(19)));
    // Prepared once: the second request is the cached image.
    EXPECT_EQ(artwork.marker(19, 2).cacheKey(), marker.cacheKey());

    // Without the sheet there are no frames, but the sprite still comes from the SVG symbol.
    ReadingCatArtwork missing(resources + "/NoSuchSheet.png", resources + "/icons/cat.svg");
    EXPECT_TRUE(missing.frames().empty());
    EXPECT_FALSE(missing.sprite(0).isNull());
    EXPECT_EQ(missing.marker(19, 1), missing.sprite(1));
}

// The fixture's QtMainQueue is built before each test body's caption items and destroyed after
// them, because fixture members outlive the body's locals.
class TrackedCaptionItemTest : public ::testing::Test {
protected:
    QtMainQueue queue;
};

TEST_F(TrackedCaptionItemTest, RevealsAppendedWordsOneByOneUnlessMotionIsReduced) {
    TrackedCaptionItem caption;
    caption.setAnimatesAppends(true);
    caption.setTracksLatestWord(true);
    caption.setText(QStringLiteral("Good morning everyone"));
    // With appends animated, only the first word shows at once. The rest appear as the event loop
    // runs.
    EXPECT_EQ(caption.shownText(), QStringLiteral("Good"));
    ASSERT_TRUE(processUntil([&] { return caption.shownText() == caption.text(); }));
    EXPECT_TRUE(caption.showsMarker());
    // Each new word sets the cat walking; it rests again afterwards.
    caption.setText(QStringLiteral("Good morning everyone, and welcome"));
    // A non-zero pose means the cat is walking. Both waits need event-loop turns, so they must
    // follow each other in this order.
    ASSERT_TRUE(processUntil([&] { return caption.pose() != 0; }));
    ASSERT_TRUE(processUntil([&] { return caption.pose() == 0 && caption.shownText() == caption.text(); }));

    TrackedCaptionItem calm;
    calm.setReduceMotion(true);
    calm.setAnimatesAppends(true);
    calm.setTracksLatestWord(true);
    calm.setText(QStringLiteral("Good morning everyone"));
    // Reduced motion is set before the text, so the whole text shows at once with no event-loop
    // turn.
    EXPECT_EQ(calm.shownText(), calm.text());
    calm.setText(QStringLiteral("Good morning everyone, and welcome"));
    EXPECT_EQ(calm.shownText(), calm.text());
    // This gives any timer 200 ms to fire, and the pose still stays at rest.
    processFor(200);
    EXPECT_EQ(calm.pose(), 0);
}

TEST_F(TrackedCaptionItemTest, ThePlaceholderNeverShowsTheMarkerAndCopyPutsTheWholeTextOnTheClipboard) {
    TrackedCaptionItem caption;
    caption.setTracksLatestWord(true);
    // A lone ellipsis is treated as a placeholder, and no marker follows it.
    caption.setText(QStringLiteral("…"));
    EXPECT_FALSE(caption.showsMarker());
    caption.setText(QStringLiteral("Hasta luego"));
    EXPECT_TRUE(caption.showsMarker());
    caption.copyCaption();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hasta luego"));
}

TEST(DesktopMotionSettingTest, ReduceMotionFollowsTheDesktopWhileOndineRuns) {
    TemporaryFolder config;
    const QString kdeGlobals = QString::fromStdString((config.path() / "kdeglobals").string());
    const auto write = [&](const char* factor) {
        QFile file(kdeGlobals + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file holds a [KDE] group with the AnimationDurationFactor key.
        file.write(QByteArray("[KDE]\nAnimationDurationFactor=") + factor + "\n");
        file.close();
        // As settings tools do: a new file in place of the old one.
        QFile::remove(kdeGlobals);
        ASSERT_TRUE(QFile::rename(kdeGlobals + QStringLiteral(".new"), kdeGlobals));
    };
    InMemoryPreferences defaults;
    DesktopMotionSetting desktop(QString::fromStdString(config.path().string()), false);
    AppearanceSettings appearance(defaults, desktop.reducesMotion());
    // The appearance object is the connection's context, so the lambda is dropped if appearance
    // goes first.
    QObject::connect(&desktop, &DesktopMotionSetting::changed, &appearance,
                     [&] { appearance.setSystemReducesMotion(desktop.reducesMotion()); });
    QQmlEngine engine;
    Motion::follow(engine, appearance);
    // The test owns the returned Motion and deletes it at the end.
    Motion* motion = Motion::create(&engine, &engine);
    EXPECT_FALSE(motion->reduced());

    write("0");  // KDE's animation speed set to instant
    // The change is seen only when the folder watch fires on the event loop, hence the polling.
    EXPECT_TRUE(processUntil([&] { return appearance.reduceMotion() && motion->reduced(); }));
    write("1");
    EXPECT_TRUE(processUntil([&] { return !appearance.reduceMotion() && !motion->reduced(); }));
    // Ondine's own setting holds whatever the desktop says.
    appearance.setReduceMotionSetting(true);
    // Checked without turning the event loop: Ondine's own setting reaches Motion at once, even
    // while the desktop says animations are on.
    EXPECT_TRUE(motion->reduced());
    delete motion;
}

// forcedPlatform returns "xcb" only for a Wayland session with no platform chosen (unset or
// empty). Otherwise it returns nothing.
TEST(DisplayPlatformTest, AWaylandSessionRunsThroughXWaylandUnlessThePlatformWasChosen) {
    struct Case {
        std::optional<std::string> platform;
        std::optional<std::string> session;
        std::optional<std::string> forced;
    };
    const Case cases[] = {
        {std::nullopt, "wayland", "xcb"},
        {"", "wayland", "xcb"},
        {"wayland", "wayland", std::nullopt},  // the user's choice stands
        {"offscreen", "wayland", std::nullopt},
        {std::nullopt, "x11", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // On failure, the streamed text names the case's platform and session.
        EXPECT_EQ(forcedPlatform(c.platform, c.session), c.forced)
            << c.platform.value_or("(unset)") << " on " << c.session.value_or("(unset)");
    }
}

}  // namespace
}  // namespace ondine
