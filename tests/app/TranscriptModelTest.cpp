// The transcript list follows the conversation with the smallest changes: a
// caption update touches its own row, never the whole list.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TranscriptModel.h"
#include "ledger/CaptionLedger.h"

namespace ondine {
namespace {

// The ledger feeds the model. The four spies count each kind of change signal, so tests can check
// that the model makes row-level changes rather than resets.
class TranscriptModelTest : public ::testing::Test {
protected:
    // The model first takes the empty ledger, so later updates are compared against it.
    TranscriptModelTest() { transcript.update(ledger); }

    void say(const std::string& text, bool isFinal = true) {
        // Each line is a Spanish original for English. A non-final line stays open, so the next
        // say grows the same row.
        ledger.receive(text, isFinal, CaptionLanguage::spanish, CaptionLanguage::english);
        transcript.update(ledger);
    }

    CaptionLedger ledger;
    TranscriptModel transcript;
    // The spies are declared after the transcript, so they connect to it once it exists and are
    // destroyed before it.
    QSignalSpy resets{&transcript, &QAbstractItemModel::modelReset};
    QSignalSpy inserts{&transcript, &QAbstractItemModel::rowsInserted};
    QSignalSpy removals{&transcript, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changes{&transcript, &QAbstractItemModel::dataChanged};
};

TEST_F(TranscriptModelTest, AGrowingCaptionChangesOnlyItsRowAndANewLineIsAppended) {
    say("Hola", false);
    say("Hola a todos");
    ASSERT_EQ(transcript.rowCount(), 1);
    resets.clear();
    inserts.clear();
    changes.clear();

    say("Buenos", false);
    ASSERT_EQ(transcript.rowCount(), 2);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    // The rowsInserted arguments are parent, first and last. A first of 1 means the new line went
    // in as row 1.
    EXPECT_EQ(inserts.at(0).at(1).toInt(), 1);
    // The line before is no longer the latest.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_FALSE(transcript.data(transcript.index(0), TranscriptModel::LatestRole).toBool());
    EXPECT_TRUE(transcript.data(transcript.index(1), TranscriptModel::LatestRole).toBool());

    changes.clear();
    inserts.clear();
    // Still non-final, this text grows row 1 in place, so only that row's dataChanged fires.
    say("Buenos días", false);
    EXPECT_EQ(inserts.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changes.at(0).at(1).toModelIndex().row(), 1);
    EXPECT_EQ(transcript.data(transcript.index(1), TranscriptModel::OriginalRole).toString(),
              QStringLiteral("Buenos días"));
}

TEST_F(TranscriptModelTest, DroppedOldestLinesAreRemovedAndANewConversationResets) {
    for (int i = 0; i < 5; ++i) say("Frase " + std::to_string(i));
    ASSERT_EQ(transcript.rowCount(), 5);
    resets.clear();
    changes.clear();

    // A participant edit may touch any row.
    ledger.addParticipant("Ana");
    transcript.update(ledger);
    // One dataChanged from row 0 to row 4 covers every row after the participant edit.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changes.at(0).at(1).toModelIndex().row(), 4);

    // Past the history's limit the oldest lines go from the front.
    while (ledger.history().size() < CaptionLedger::kHistoryLimit) say("Frase");
    removals.clear();
    say("Una más");
    say("Y otra");
    EXPECT_EQ(resets.count(), 0);
    ASSERT_GE(removals.count(), 1);
    // Removals start at row 0, the front of the list.
    EXPECT_EQ(removals.at(0).at(1).toInt(), 0);
    EXPECT_EQ(static_cast<std::size_t>(transcript.rowCount()), ledger.rows().size());
    EXPECT_EQ(transcript.data(transcript.index(transcript.rowCount() - 1), TranscriptModel::OriginalRole).toString(),
              QStringLiteral("Y otra"));

    // A new capture starts a fresh conversation, which the model reports as one reset.
    ledger.beginCapture();
    say("Otra conversación");
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(transcript.rowCount(), 1);
}

}  // namespace
}  // namespace ondine
