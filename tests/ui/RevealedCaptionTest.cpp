/*
 * Checks RevealedCaption, which shows a caption's first word at once and reveals the rest one word
 * at a time on a ManualQueue. Each test drives the queue's clock by hand. Every change
 * notification is recorded with the queue time in milliseconds and the text shown. The tests cover
 * appended and revised text, reveals turned off or stopped by reduced motion, empty text, and a
 * caption destroyed mid-reveal.
 */
#include "ui/RevealedCaption.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ShownText.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;

using testing::Shown;

class RevealedCaptionTest : public ::testing::Test {
protected:
    // Replacing the caption also replaces the handler. The handler records the queue's clock, so
    // the timestamps show when the queue ran each step.
    void show(std::string text, bool animated = true, bool reduceMotion = false) {
        caption = std::make_unique<RevealedCaption>(queue, std::move(text), animated, reduceMotion);
        caption->setChangeHandler([this] {
            shown.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(queue.now()), caption->shownText()});
        });
    }

    ManualQueue queue;
    std::unique_ptr<RevealedCaption> caption;
    std::vector<Shown> shown;
};

TEST_F(RevealedCaptionTest, ANewTextStartsWithItsFirstWordAndRevealsTheRest) {
    show("One two three");
    EXPECT_EQ(caption->shownText(), "One");
    queue.runAll();
    // Words come 80 ms apart: "two" at 80 ms and "three" at 160 ms. The first word shows on
    // construction, before the handler is set, so it is not recorded.
    EXPECT_EQ(shown, (std::vector<Shown>{{80ms, "One two"}, {160ms, "One two three"}}));

    // Appended words: what was shown stays, only the new words are revealed.
    shown.clear();
    caption->setText("One two three four five");
    EXPECT_EQ(caption->shownText(), "One two three");
    queue.runAll();
    // The clock is already at 160 ms after the first reveal, so the two added words follow at 160
    // and 240 ms.
    EXPECT_EQ(shown, (std::vector<Shown>{{160ms, "One two three four"}, {240ms, "One two three four five"}}));
}

TEST_F(RevealedCaptionTest, ARevisedTextCancelsTheRevealAndKeepsAsManyWords) {
    show("a b c d e");
    queue.advance(80ms);
    ASSERT_EQ(caption->shownText(), "a b");
    shown.clear();

    caption->setText("x y z w");
    EXPECT_EQ(caption->shownText(), "x y");
    // Two words were shown, so the new text opens with two of its own, recorded at 80 ms. The test
    // expects the third word at that same time and the fourth at 160 ms.
    queue.runAll();
    // Nothing of the old text after the revision.
    EXPECT_EQ(shown, (std::vector<Shown>{{80ms, "x y"}, {80ms, "x y z"}, {160ms, "x y z w"}}));
}

TEST_F(RevealedCaptionTest, WithoutAnimationOrWithReducedMotionTheWholeTextShowsAtOnce) {
    for (const auto& [animated, reduceMotion] : {std::pair{false, false}, std::pair{true, true}}) {
        shown.clear();
        show("One two three", animated, reduceMotion);
        EXPECT_EQ(caption->shownText(), "One two three");
        caption->setText("One two three four five");
        EXPECT_EQ(caption->shownText(), "One two three four five");
        EXPECT_FALSE(queue.hasPending()) << "no reveal runs";
    }

    // Reduced motion turned on in the middle of a reveal ends it.
    show("a b c d e");
    queue.advance(80ms);
    // Switching reduced motion on shows the whole text, and runAll then brings no further change
    // notification.
    caption->setReduceMotion(true);
    EXPECT_EQ(caption->shownText(), "a b c d e");
    shown.clear();
    queue.runAll();
    EXPECT_TRUE(shown.empty());
}

TEST_F(RevealedCaptionTest, AnEmptyTextShowsNothingAndRevealsNothing) {
    show("One two");
    queue.runAll();
    caption->setText("");
    EXPECT_EQ(caption->shownText(), "");
    EXPECT_EQ(caption->visible(), "");
    EXPECT_FALSE(queue.hasPending());
}

TEST_F(RevealedCaptionTest, GoingAwayEndsTheReveal) {
    show("a b c d e");
    queue.advance(80ms);
    const std::size_t before = shown.size();
    // Destroying the caption stops its reveal, so running the queue adds no records.
    caption.reset();
    queue.runAll();
    EXPECT_EQ(shown.size(), before);
}

}  // namespace
}  // namespace ondine
