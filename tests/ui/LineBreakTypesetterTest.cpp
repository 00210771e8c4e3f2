/*
 * Checks how LineBreakTypesetter chooses where a line ends. Each case converts UTF-8 text to
 * UTF-16, lays it out, and asks how many units starting at a given unit fit within a width. The
 * cases cover spaces hanging past the edge, newlines, words cut between characters, and characters
 * made of several code points. A second test replaces the fixed advance with a measuring function,
 * so the widths it reports decide the break.
 */
#include "ui/LineBreakTypesetter.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace ondine {
namespace {

// The result is a length counted from start, not an absolute index. For example, "hello world"
// from 6 at width 20 gives 5, the units of "world".
std::size_t breakAt(const Typesetter& typesetter, const std::string& text, std::size_t start, double width) {
    const std::u16string units = text::toUtf16(text);
    return typesetter.layout(units)->suggestLineBreak(start, width);
}

TEST(LineBreakTypesetterTest, FitsWholeWordsAndCutsOnlyBetweenCharacters) {
    const LineBreakTypesetter typesetter = LineBreakTypesetter::withFixedAdvance(1);
    struct Case {
        const char* name;
        std::string text;
        std::size_t start;
        double width;
        std::size_t expected;  // UTF-16 units
    };
    // Every character is one wide here. "hello world" at width 10 gives 6: "hello " fits with its
    // space hanging, but "world" would end at 11. Counts are UTF-16 units, so each emoji's
    // surrogate pair counts as 2, and the family emoji, three emoji joined by two zero-width
    // joiners, counts as 8.
    const Case cases[] = {
        {"two words on one line", "hello world", 0, 11, 11},
        {"the space after a word hangs past the edge", "hello world", 0, 5, 6},
        {"a word that does not fit moves down", "hello world", 0, 10, 6},
        {"a line may start after a break", "hello world", 6, 20, 5},
        {"a newline ends the line", "ab\ncd", 0, 10, 3},
        {"a word wider than the line is cut", "abcdefghij klm", 0, 4, 4},
        {"the rest of a cut word continues the next line", "abcdefghij klm", 4, 6, 7},
        {"nothing fits", "abc", 0, 0.5, 0},
        {"combining marks stay with their letter", "e\u0301e\u0301e\u0301", 0, 2, 4},
        {"an emoji with a skin tone is one character", "\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", 0, 1, 4},
        {"a family emoji is one character", "\U0001F469\u200D\U0001F469\u200D\U0001F467x", 0, 1, 8},
        {"ideographs break between characters", "\u4ECA\u65E5\u306F\u6674\u308C", 0, 3, 3},
        {"past the end", "abc", 3, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(breakAt(typesetter, c.text, c.start, c.width), c.expected) << c.name;
}

TEST(LineBreakTypesetterTest, UsesTheMeasuredWidths) {
    // 'm' is three times as wide as any other character.
    const LineBreakTypesetter typesetter([](std::u16string_view run) {
        double width = 0;
        for (char16_t unit : run) width += unit == u'm' ? 3 : 1;
        return width;
    });
    // "mm" measures 6 and fits exactly, and its space hangs, giving 3. "mmm" at width 7 is cut
    // after two letters (6 wide), because the third would bring it to 9.
    EXPECT_EQ(breakAt(typesetter, "mm ii ii", 0, 6), 3u);
    EXPECT_EQ(breakAt(typesetter, "ii ii mm", 0, 6), 6u);
    EXPECT_EQ(breakAt(typesetter, "mmm", 0, 7), 2u);
}

}  // namespace
}  // namespace ondine
