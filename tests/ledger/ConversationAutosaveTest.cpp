/*
 * Drives ConversationAutosave against a real temporary folder, with a manually run queue, so each
 * test decides when a background save's result comes back. The fixture's snapshot callback counts
 * how often the saver asks for the ledger's participants and lines. Its failure callback collects
 * every sentence reported. Tests change the ledger, call ledgerChanged, then use settle to pump
 * the queue until the saver reports it is saved or has failed.
 */
#include "ledger/ConversationAutosave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/TemporaryFolder.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;

const auto spanish = CaptionLanguage::fromRawValue("es").value();
const auto english = CaptionLanguage::fromRawValue("en").value();

class ConversationAutosaveTest : public ::testing::Test {
protected:
    std::unique_ptr<ConversationAutosave> autosave(std::filesystem::path file) {
        return std::make_unique<ConversationAutosave>(
            queue, std::move(file),
            [this] {
                // Counting snapshots is how the tests see whether saves were skipped or coalesced.
                ++snapshots;
                return ConversationFile{ledger.participants(), ledger.lines()};
            },
            [this](const std::string& sentence) { failures.push_back(sentence); });
    }

    // The worker's results arrive through the main queue; runs it until the
    // newest save has been reported, or a generous deadline passes.
    void settle(const ConversationAutosave& saver) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            queue.runUntilIdle();
            // A failure leaves isSaved false, so the loop also stops once any failure sentence has
            // arrived instead of waiting out the deadline.
            if (saver.isSaved() || !failures.empty()) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the save never finished";
    }

    std::vector<std::string> savedOriginals(const std::filesystem::path& file) {
        std::vector<std::string> originals;
        for (const auto& line : ConversationFile::read(file).lines) originals.push_back(line.original);
        return originals;
    }

    void say(const std::string& text, bool isFinal) {
        ledger.receive(text, isFinal, spanish, english);
        // Only final text is archived into history; partial text stays as the current line.
        if (isFinal) ledger.archiveCurrent();
    }

    ManualQueue queue;
    CaptionLedger ledger;
    TemporaryFolder folder;
    int snapshots = 0;
    std::vector<std::string> failures;
};

TEST_F(ConversationAutosaveTest, SavesEachFinishedLineButNotEveryPartial) {
    const auto file = folder.path() / "Conversations" / "call.json";
    const auto saver = autosave(file);

    ledger.beginCapture();
    say("Hola", false);
    saver->ledgerChanged(ledger);
    say("Hola a todos", false);
    saver->ledgerChanged(ledger);
    // Two partial updates took no snapshot and wrote no file.
    EXPECT_EQ(snapshots, 0) << "a partial is not worth a save";
    EXPECT_FALSE(std::filesystem::exists(file));

    say("Hola a todos.", true);
    saver->ledgerChanged(ledger);
    settle(*saver);
    EXPECT_EQ(savedOriginals(file), std::vector<std::string>{"Hola a todos."});

    // Its translation changes the newest finished line: saved again.
    ledger.apply("Hello everyone.", "Hola a todos.", ledger.history().back().id, false);
    saver->ledgerChanged(ledger);
    settle(*saver);
    EXPECT_EQ(ConversationFile::read(file).lines.back().translated, "Hello everyone.");
    // One snapshot for the finished line, one for its translation; the partials added none.
    EXPECT_EQ(snapshots, 2);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ConversationAutosaveTest, LinesFasterThanTheDiskAreCoalescedAndNoneIsLost) {
    const auto file = folder.path() / "fast.json";
    const auto saver = autosave(file);
    ledger.beginCapture();
    // The queue does not run between these, so the first save's result
    // cannot arrive: every later line waits for one more save.
    for (int i = 0; i < 50; ++i) {
        say("Frase " + std::to_string(i) + ".", true);
        saver->ledgerChanged(ledger);
    }
    // Only the first ledgerChanged took a snapshot. The other 49 calls fold into one pending save,
    // which settle runs as the second and last snapshot, holding all 50 lines.
    EXPECT_EQ(snapshots, 1);
    settle(*saver);
    EXPECT_EQ(snapshots, 2);
    EXPECT_EQ(savedOriginals(file).size(), 50u);
    EXPECT_EQ(savedOriginals(file).back(), "Frase 49.");
}

TEST_F(ConversationAutosaveTest, SaveAndWaitKeepsTheUnfinishedLineAndWinsOverAnOlderSaveInFlight) {
    const auto file = folder.path() / "end.json";
    const auto saver = autosave(file);
    ledger.beginCapture();
    say("Primera.", true);
    saver->ledgerChanged(ledger);  // in flight, its result not yet delivered
    say("Y la segunda", false);
    // saveAndWait writes before returning, gives nullopt on success, and includes the unfinished
    // current line that no automatic save had written.
    EXPECT_EQ(saver->saveAndWait(), std::nullopt);
    EXPECT_EQ(savedOriginals(file), (std::vector<std::string>{"Primera.", "Y la segunda"}));
    // The older save's late result changes nothing.
    settle(*saver);
    EXPECT_EQ(savedOriginals(file), (std::vector<std::string>{"Primera.", "Y la segunda"}));
    EXPECT_TRUE(saver->isSaved());
}

TEST_F(ConversationAutosaveTest, AFailureIsToldOnceAsOneSentenceNamingTheFile) {
    // A regular file where the folder should be: nothing can be created under it.
    std::ofstream(folder.path() / "blocked") << "not a folder";
    // Creating the parent folder fails because "blocked" is a regular file, so the saver reports
    // the system's reason.
    const auto file = folder.path() / "blocked" / "call.json";
    const auto saver = autosave(file);
    ledger.beginCapture();
    say("Uno.", true);
    saver->ledgerChanged(ledger);
    settle(*saver);
    say("Dos.", true);
    saver->ledgerChanged(ledger);
    settle(*saver);
    // The second line failed the same way, yet the callback ran only once.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "The conversation could not be saved in " + file.string() + ": not a directory.");
    EXPECT_FALSE(saver->isSaved());
    // While the failure persists, saveAndWait returns the same sentence rather than nullopt.
    EXPECT_EQ(saver->saveAndWait(), failures[0]);
    EXPECT_EQ(failures.size(), 1u) << "a failure that goes on is not told again";
}

}  // namespace
}  // namespace ondine
