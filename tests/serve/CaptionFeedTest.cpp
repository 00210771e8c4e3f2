// The caption messages: what changed, the caption shown, the state a new
// client starts from, and sequence numbers that let a client see a gap.

#include "serve/CaptionFeed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ServeTestLines.h"

namespace ondine {
namespace {

using Json = nlohmann::json;

// Messages come out as shared strings; the tests compare their JSON fields, not the exact text.
Json parsed(const std::shared_ptr<const std::string>& text) { return Json::parse(*text); }

// The "original" of each line, in the order the message lists them; at throws when a line lacks
// the field.
std::vector<std::string> originals(const Json& lines) {
    std::vector<std::string> texts;
    for (const Json& line : lines) texts.push_back(line.at("original").get<std::string>());
    return texts;
}

// Sequence numbers start at 1 and advance only when a message is produced, which is why the change
// after an idle update is seq 2.
TEST(CaptionFeedTest, AChangeCarriesTheChangedLinesAndTheShownCaptionInSequence) {
    testing::SpokenLedger spoken;
    CaptionFeed feed;
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();

    spoken.say("Buenos", false, first);
    auto update = feed.update(spoken.ledger);
    ASSERT_TRUE(update);
    Json change = parsed(update->change);
    EXPECT_EQ(change["type"], "change");
    EXPECT_EQ(change["seq"], 1);
    EXPECT_EQ(originals(change["lines"]), std::vector<std::string>{"Buenos"});
    EXPECT_EQ(change["current"]["original"], "Buenos");
    EXPECT_FALSE(change["current"]["final"]);

    // Nothing a client sees has changed: no message, no sequence number used.
    EXPECT_FALSE(feed.update(spoken.ledger));

    // The first line is finalized, translated and archived before a second line begins, so one
    // update carries both lines.
    spoken.say("Buenos días", true, first);
    spoken.translate(first, "Buenos días", "Good morning");
    spoken.ledger.archiveCurrent();
    spoken.say("Hola", false, second, 1'000, 1'500);
    update = feed.update(spoken.ledger);
    ASSERT_TRUE(update);
    change = parsed(update->change);
    EXPECT_EQ(change["seq"], 2);
    EXPECT_EQ(originals(change["lines"]), (std::vector<std::string>{"Buenos días", "Hola"}));
    EXPECT_EQ(change["lines"][0]["translation"], "Good morning");
    EXPECT_TRUE(change["lines"][0]["final"]);
    EXPECT_EQ(change["current"]["original"], "Hola");

    // A client connecting now starts from the state: the recent lines and the caption shown.
    const Json state = parsed(update->state);
    // The state shares the change's sequence number, so a client starting from it knows which
    // change comes next.
    EXPECT_EQ(state["type"], "state");
    EXPECT_EQ(state["seq"], 2);
    EXPECT_EQ(originals(state["lines"]), (std::vector<std::string>{"Buenos días", "Hola"}));
    EXPECT_EQ(state["current"]["id"], second.toString());

    // Only the line that changed is sent again.
    spoken.say("Hola a todos", false, second, 1'000, 2'000);
    // The update is dereferenced without a check because extending the current line is a visible
    // change.
    change = parsed(feed.update(spoken.ledger)->change);
    EXPECT_EQ(originals(change["lines"]), std::vector<std::string>{"Hola a todos"});
}

// The two numbers passed to say become the line's start and end, as the 1'200 and 2'400 here show.
TEST(CaptionFeedTest, ALineCarriesItsTextsFlagsSpeakerAndTimes) {
    testing::SpokenLedger spoken;
    const Uuid id = Uuid::random();
    spoken.say("Buenos días", true, id, 1'200, 2'400);
    spoken.ledger.addParticipant("Ana");
    const Uuid ana = spoken.ledger.participants().back().id;
    spoken.ledger.assignSpeaker(ana, id);
    spoken.ledger.apply("Good morn", "Buenos días", id, true);

    const Json line = Json::parse(CaptionFeed::lineJson(*spoken.ledger.current()));
    EXPECT_EQ(line["id"], id.toString());
    EXPECT_EQ(line["original"], "Buenos días");
    EXPECT_EQ(line["translation"], "Good morn");
    EXPECT_TRUE(line["final"]);
    EXPECT_FALSE(line["translationFinal"]);
    EXPECT_EQ(line["speaker"]["name"], "Ana");
    // The speaker's color is the raw value of the participant's displayColor, not a name for it.
    EXPECT_EQ(line["speaker"]["color"], std::string(rawValue(spoken.ledger.participants().back().displayColor)));
    EXPECT_EQ(line["start"], 1'200);
    EXPECT_EQ(line["end"], 2'400);
    EXPECT_TRUE(line["shown"]);
    // With no translation issue the field is present as null rather than left out.
    EXPECT_TRUE(line["translationIssue"].is_null());
}

// beginCapture empties the ledger; the feed reports that once, with cleared set, a null current
// and an empty state.
TEST(CaptionFeedTest, AClearedConversationIsAnnouncedOnce) {
    testing::SpokenLedger spoken;
    CaptionFeed feed;
    EXPECT_TRUE(parsed(CaptionFeed::emptyState())["current"].is_null());
    spoken.say("Hola", true, Uuid::random());
    ASSERT_TRUE(feed.update(spoken.ledger));

    spoken.ledger.beginCapture();
    const auto update = feed.update(spoken.ledger);
    ASSERT_TRUE(update);
    const Json change = parsed(update->change);
    EXPECT_TRUE(change["cleared"]);
    EXPECT_TRUE(change["current"].is_null());
    EXPECT_TRUE(parsed(update->state)["lines"].empty());
    // A second update with the ledger still empty finds nothing changed and sends nothing.
    EXPECT_FALSE(feed.update(spoken.ledger));
}

TEST(CaptionFeedTest, TextThatIsNotUtf8StillMakesAMessage) {
    testing::SpokenLedger spoken;
    CaptionFeed feed;
    // 0xC3 opens a two-byte UTF-8 sequence but a space follows, so the text is not valid UTF-8;
    // the message must still be JSON a client can parse.
    spoken.say("caf\xC3 ok", false, Uuid::random());
    const auto update = feed.update(spoken.ledger);
    ASSERT_TRUE(update);
    EXPECT_NO_THROW(parsed(update->change));
}

}  // namespace
}  // namespace ondine
