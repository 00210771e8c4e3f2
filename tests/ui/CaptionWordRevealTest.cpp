/*
 * Covers CaptionWordReveal, which grows a caption word by word. `wordEnds` gives byte offsets
 * where words end, and `startingText` picks what to show first given what was shown before.
 * `steps` picks at most ten word ends past that, and `interval` spaces them. `play` posts the
 * updates on a MainQueue and returns a Playback handle that stops them. The playback tests run in
 * virtual time through RecordingQueue, and a fixture that stamps every shown text with the queue's
 * clock.
 */
#include "ui/CaptionWordReveal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "ShownText.h"

using namespace std::chrono_literals;

namespace ondine {
namespace {

using Reveal = CaptionWordReveal;

// The prefixes of `text` ending at each position.
std::vector<std::string> prefixes(const std::string& text, const std::vector<std::size_t>& positions) {
    std::vector<std::string> out;
    // Positions are byte offsets into UTF-8, so substr cuts there directly; the expected prefixes
    // only stay readable because every offset lands on a character boundary.
    for (std::size_t p : positions) out.push_back(text.substr(0, p));
    return out;
}

std::string words(int count) {
    std::string text;
    // Builds single-spaced words with a number each, e.g. words(3) is "w1 w2 w3", so there is
    // exactly one word end per word and ends[i] is easy to reason about.
    for (int i = 1; i <= count; ++i) text += (i > 1 ? " w" : "w") + std::to_string(i);
    return text;
}

TEST(CaptionWordRevealTest, WordEndsSplitAtWhiteSpaceAndSegmentChineseAndJapanese) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;  // the prefix up to each word end
    };
    // Trailing white space joins the last word, so "Hello  world " ends at its full length. Text
    // made only of white space yields one end, and empty text yields none. Japanese and Chinese
    // are split into words without spaces, while a combining accent or a joined emoji sequence is
    // never cut.
    const Case cases[] = {
        {"empty", "", {}},
        {"spaced words", "Hello big world", {"Hello", "Hello big", "Hello big world"}},
        {"white space inside and at the end", "Hello  world ", {"Hello", "Hello  world", "Hello  world "}},
        {"only white space", " \n", {" \n"}},
        {"newlines and tabs separate words", "one\ttwo\nthree", {"one", "one\ttwo", "one\ttwo\nthree"}},
        {"Japanese without spaces",
         "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17\u3067\u3059",  // 今日はいい天気です
         {"\u4ECA\u65E5", "\u4ECA\u65E5\u306F", "\u4ECA\u65E5\u306F\u3044\u3044",
          "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17", "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17\u3067\u3059"}},
        {"Chinese without spaces, punctuation stays with its word",
         "\u6211\u4EEC\u660E\u5929\u89C1\u3002",  // 我们明天见。
         {"\u6211\u4EEC", "\u6211\u4EEC\u660E\u5929", "\u6211\u4EEC\u660E\u5929\u89C1\u3002"}},
        {"a Latin word beside Japanese ones", "Tokyo \u6771\u4EAC\u306B\u884C\u304F",  // 東京に行く
         {"Tokyo", "Tokyo \u6771\u4EAC", "Tokyo \u6771\u4EAC\u306B", "Tokyo \u6771\u4EAC\u306B\u884C\u304F"}},
        {"accents and emoji stay whole", "cafe\u0301 \U0001F469\u200D\U0001F467 ok",
         {"cafe\u0301", "cafe\u0301 \U0001F469\u200D\U0001F467", "cafe\u0301 \U0001F469\u200D\U0001F467 ok"}},
    };
    for (const Case& c : cases) EXPECT_EQ(prefixes(c.text, Reveal::wordEnds(c.text)), c.expected) << c.name;
}

TEST(CaptionWordRevealTest, StartingTextKeepsWhatWasShown) {
    struct Case {
        std::optional<std::string> previous;
        std::string target;
        std::string expected;
    };
    // Rows encode the rules: a shown text that is a prefix of the target is kept as is, and a
    // shorter target is shown whole. A revised text shows as many target words as were shown
    // before, so the two words of "Helo world" become "Hello world". Nothing shown, or an empty
    // string, starts with the first word.
    const Case cases[] = {
        {"Hello", "Hello there", "Hello"},                      // only appended words remain
        {"Hello there", "Hello", "Hello"},                      // shorter: shown at once
        {"Helo world", "Hello world again", "Hello world"},     // revised: as many words as before
        {"Helo world again", "Hello world", "Hello world"},     // revised, no more words than before
        {"Good", "Bad news today", "Bad"},
        {std::nullopt, "One two", "One"},                       // never shown: the first word
        {"", "One two", "One"},
        {std::nullopt, "Single", "Single"},
        {"Anything", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reveal::startingText(c.previous, c.target), c.expected) << c.previous.value_or("(none)");
}

TEST(CaptionWordRevealTest, StepsRevealTheWordsAfterWhatIsShownThinnedToTen) {
    const std::string many = words(25);
    const std::vector<std::size_t> ends = Reveal::wordEnds(many);
    const std::vector<std::size_t> steps = Reveal::steps("", many);
    // Evenly spread over the 25 word ends, the first and last included.
    std::vector<std::size_t> expected;
    // The expected indices are i·24/9 rounded down for i from 0 to 9, e.g. i=4 gives 10 and i=7
    // gives 18. That spreads ten steps across the 25 ends with the first and last kept.
    for (std::size_t index : {0, 2, 5, 8, 10, 13, 16, 18, 21, 24}) expected.push_back(ends[index]);
    EXPECT_EQ(steps, expected);

    // Only ends past what is already shown become steps, so "Hello there" yields the two remaining
    // word ends.
    EXPECT_EQ(prefixes("Hello there my friend", Reveal::steps("Hello there", "Hello there my friend")),
              (std::vector<std::string>{"Hello there my", "Hello there my friend"}));
    // Ten words already shown leave nothing, and starting from empty keeps all ten, since ten is
    // not over the limit.
    EXPECT_EQ(Reveal::steps(words(10), words(10)).size(), 0u);
    EXPECT_EQ(Reveal::steps("", words(10)).size(), 10u);
    // A one-word replacement is shown whole at once, leaving no further step.
    EXPECT_TRUE(Reveal::steps("abc", "xyz").empty());
    EXPECT_TRUE(Reveal::steps("same", "same").empty());
    // An accent completing the last shown letter does not make that word a step.
    EXPECT_EQ(prefixes("cafe\u0301 au lait", Reveal::steps("cafe", "cafe\u0301 au lait")),
              (std::vector<std::string>{"cafe\u0301 au", "cafe\u0301 au lait"}));
}

TEST(CaptionWordRevealTest, IntervalKeepsAWholeRevealWithin560Milliseconds) {
    const std::pair<std::size_t, std::chrono::milliseconds> cases[] = {
        {0, 80ms}, {1, 80ms}, {2, 80ms}, {8, 80ms}, {9, 70ms}, {10, 62ms}};
    // Read off the rows: 80ms up to 8 steps, otherwise 560ms divided by the gaps between steps,
    // rounded down. With 9 steps that is 560/8 = 70, and with 10 steps 560/9 = 62. The last step
    // then falls no later than 560ms after the first.
    for (const auto& [steps, interval] : cases) EXPECT_EQ(Reveal::interval(steps), interval) << steps;
}

// A main queue in virtual time that also notes the delay of every postAfter.
class RecordingQueue final : public MainQueue {
public:
    DelayedWork postAfter(Duration delay, std::function<void()> work) override {
        // Zero-delay posts are left out of `delays`, so the immediate first step does not appear
        // and only scheduled deadlines are compared.
        if (delay > Duration::zero()) delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        return queue.postAfter(delay, std::move(work));
    }
    Duration now() const override { return queue.now(); }

    ManualQueue queue;
    std::vector<std::chrono::milliseconds> delays;
};

using testing::Shown;

class CaptionWordRevealPlayTest : public ::testing::Test {
protected:
    Reveal::Update recorder() {
        // Captures `this`, so the returned Update must not outlive the fixture; each call records
        // the virtual time in whole milliseconds with the text.
        return [this](const std::string& text) {
            shown.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(main.now()), text});
        };
    }

    RecordingQueue main;
    std::vector<Shown> shown;
};

TEST_F(CaptionWordRevealPlayTest, RevealsOneWordPerIntervalAtFixedDeadlines) {
    // Three words follow "One", so three updates arrive at 0, 80 and 160ms, one interval apart.
    auto playback = Reveal::play(main, "One", "One two three four", recorder());
    EXPECT_TRUE(shown.empty());  // the run starts on the queue, not inside play
    main.queue.runAll();
    EXPECT_EQ(shown, (std::vector<Shown>{{0ms, "One two"}, {80ms, "One two three"}, {160ms, "One two three four"}}));
    // Each deadline counts from the start, not from the step before.
    EXPECT_EQ(main.delays, (std::vector<std::chrono::milliseconds>{80ms, 160ms}));
}

TEST_F(CaptionWordRevealPlayTest, ALongTextTakesTenStepsWithin560Milliseconds) {
    const std::string text = words(25);
    auto playback = Reveal::play(main, std::nullopt, text, recorder());
    main.queue.runAll();
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.front(), (Shown{0ms, "w1"}));
    // Ten steps give a 62ms interval, so the last update lands at 9 × 62 = 558ms.
    EXPECT_EQ(shown.back(), (Shown{558ms, text}));
}

TEST_F(CaptionWordRevealPlayTest, WithNothingToRevealShowsTheTargetOnce) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"Hello there", "Hello"}, {"Hello", "Hello"}, {std::nullopt, "Single"}, {"Old", ""}};
    for (const auto& [from, to] : cases) {
        shown.clear();
        // The fixture's queue keeps its clock across rows, so each row compares against the time
        // it started rather than zero.
        const auto startedAt = std::chrono::duration_cast<std::chrono::milliseconds>(main.now());
        auto playback = Reveal::play(main, from, to, recorder());
        main.queue.runAll();
        EXPECT_EQ(shown, (std::vector<Shown>{{startedAt, to}})) << to;
    }
}

TEST_F(CaptionWordRevealPlayTest, CancellingEndsTheRevealWithoutAnotherUpdate) {
    // Between two steps.
    auto playback = Reveal::play(main, std::nullopt, "a b c d", recorder());
    // With four steps the interval is 80ms, so at 100ms only "a" (0ms) and "a b" (80ms) have been
    // shown.
    main.queue.advance(100ms);
    ASSERT_EQ(shown.size(), 2u);
    playback.cancel();
    main.queue.runAll();
    EXPECT_EQ(shown.size(), 2u);

    // Before it started.
    shown.clear();
    // Cancelling the temporary before the queue runs means not even the immediate first update is
    // delivered.
    Reveal::play(main, std::nullopt, "a b c d", recorder()).cancel();
    main.queue.runAll();
    EXPECT_TRUE(shown.empty());

    // By letting go of the handle, and by replacing it with the next reveal.
    {
        // runUntilIdle lets only the immediate first step run, so "e" is shown; leaving the block
        // destroys the handle and the later steps never appear.
        auto dropped = Reveal::play(main, std::nullopt, "e f g", recorder());
        main.queue.runUntilIdle();
    }
    auto replaced = Reveal::play(main, std::nullopt, "h i j", recorder());
    main.queue.runUntilIdle();
    // Assigning a new playback ends the old one, and the new reveal starts from "h" and adds "h
    // i", "h i j" and "h i j k".
    replaced = Reveal::play(main, "h", "h i j k", recorder());
    main.queue.runAll();
    std::vector<std::string> texts;
    for (const Shown& s : shown) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"e", "h", "h i", "h i j", "h i j k"}));
    // No work is left behind by any of the stopped reveals.
    EXPECT_FALSE(main.queue.hasPending());
}

TEST_F(CaptionWordRevealPlayTest, AnUpdateMayCancelItsOwnReveal) {
    Reveal::Playback playback;
    // The update cancels the playback that is calling it; only "a" is recorded, so cancelling from
    // inside an update must take effect before the next step.
    playback = Reveal::play(main, std::nullopt, "a b c", [&](const std::string& text) {
        shown.push_back({0ms, text});
        playback.cancel();
    });
    main.queue.runAll();
    EXPECT_EQ(shown, (std::vector<Shown>{{0ms, "a"}}));
}

}  // namespace
}  // namespace ondine
