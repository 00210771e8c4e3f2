// The WebVTT transcript and the live caption files: cues as WebVTT readers
// need them, appended once a caption is finished, and a text file that
// always holds the caption shown now.

#include "serve/LiveCaptionFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ServeTestLines.h"
#include "ledger/TranscriptFormat.h"
#include "platform/TemporaryFolder.h"

namespace ondine {
namespace {

// Reads the file in binary mode, so the "\r\n" line ends WebVTT needs are compared byte for byte.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Builds a line whose original and translation are both final. Such a line is ready to become a
// cue as soon as it is handed over.
CaptionLine line(std::int64_t start, std::int64_t end, std::string original, std::string translated) {
    CaptionLine l;
    l.id = Uuid::random();
    l.original = std::move(original);
    l.translated = std::move(translated);
    l.isFinal = true;
    l.translationFinal = true;
    l.startMilliseconds = start;
    l.endMilliseconds = end;
    return l;
}

TEST(WebVTTTest, CuesCarryBothLanesTheSpeakerAndEscapedText) {
    // 61'005 ms is written as 00:01:01.005 and 62'500 ms as 00:01:02.500. The speaker's name goes
    // into a <v> tag on each lane, with its < and > escaped.
    CaptionLine first = line(61'005, 62'500, "Buenos días", "Good morning");
    ConversationParticipant ana;
    ana.name = "Ana <host>";
    first.speaker = ana;
    // Text that would end a cue or open a tag if written as it stands.
    CaptionLine second = line(3'600'000, 3'600'000, "a --> b & <c>", "");
    second.translated.clear();
    // With no translation, this preview text fills the second lane. Its newline becomes a space,
    // so it cannot break the cue.
    second.previousPreview = "preview\nsecond line";
    // A line with no text produces no cue. The expected output shows nothing between the first and
    // second cues.
    CaptionLine empty = line(5, 6, "", "");
    const std::vector<CaptionLine> lines{first, empty, second};

    EXPECT_EQ(renderWebVTT(lines, true),
              "WEBVTT\r\n\r\n"
              "00:01:01.005 --> 00:01:02.500\r\n"
              "<v Ana &lt;host&gt;>Buenos días\r\n"
              "<v Ana &lt;host&gt;>Good morning\r\n\r\n"
              "01:00:00.000 --> 01:00:00.001\r\n"
              "a --&gt; b &amp; &lt;c&gt;\r\n"
              "preview second line\r\n\r\n");
    // An empty list still yields the header and its blank line, which is all the file holds before
    // the first cue.
    EXPECT_EQ(renderWebVTT({}, true), "WEBVTT\r\n\r\n");
    // A line in the subtitle language already is written once.
    CaptionLine same = line(0, 10, "Hello", "Hello");
    same.sourceMatchesTarget = true;
    // When the source already matches the target, only the original lane is written, even though
    // both lanes hold "Hello".
    EXPECT_EQ(webVTTCue(same, false), "00:00:00.000 --> 00:00:00.010\r\nHello\r\n\r\n");
}

class LiveCaptionFilesTest : public ::testing::Test {
protected:
    std::filesystem::path vtt() const { return folder.path() / "live.vtt"; }
    std::filesystem::path text() const { return folder.path() / "live.txt"; }

    // Failure sentences are collected in failures. With translates false, a final line becomes a
    // cue without waiting for its translation.
    std::unique_ptr<LiveCaptionFiles> make(bool translates = true) {
        return std::make_unique<LiveCaptionFiles>(queue, LiveCaptionFiles::Paths{vtt(), text()}, translates,
                                                  [this](std::string sentence) { failures.push_back(sentence); });
    }

    TemporaryFolder folder;
    ManualQueue queue;
    testing::SpokenLedger spoken;
    std::vector<std::string> failures;
};

TEST_F(LiveCaptionFilesTest, ACaptionBecomesACueOnceItsTranslationIsIn) {
    auto files = make();
    // The header is written when the object is made, before any ledger change. The text file
    // starts out empty.
    EXPECT_EQ(contents(vtt()), "WEBVTT\r\n\r\n");
    EXPECT_EQ(contents(text()), "");

    const Uuid first = Uuid::random();
    spoken.say("Buenos días", true, first, 0, 900);
    spoken.ledger.archiveCurrent();
    files->ledgerChanged(spoken.ledger);
    // The line is final and archived, but its translation has not arrived, so no cue is written
    // yet.
    EXPECT_EQ(contents(vtt()), "WEBVTT\r\n\r\n") << "the translation is still to come";

    spoken.translate(first, "Buenos días", "Good morning");
    files->ledgerChanged(spoken.ledger);
    // The same ledger is handed over twice, and the cue must still appear only once.
    files->ledgerChanged(spoken.ledger);
    const std::string cue = "00:00:00.000 --> 00:00:00.900\r\nBuenos días\r\nGood morning\r\n\r\n";
    EXPECT_EQ(contents(vtt()), "WEBVTT\r\n\r\n" + cue) << "each caption once";

    // The caption being spoken is written at the end of the run.
    spoken.say("Hasta luego", false, Uuid::random(), 1'000, 1'500);
    files->ledgerChanged(spoken.ledger);
    // finish writes the current caption as a cue even though it is not final and has no
    // translation.
    files->finish(spoken.ledger);
    EXPECT_EQ(contents(vtt()), "WEBVTT\r\n\r\n" + cue + "00:00:01.000 --> 00:00:01.500\r\nHasta luego\r\n\r\n");
    EXPECT_TRUE(failures.empty());
}

TEST_F(LiveCaptionFilesTest, ATranslationThatNeverComesHoldsBackOnlyAFewLines) {
    auto files = make();
    // Six final lines arrive, and none of them is ever translated.
    for (int i = 0; i < 6; ++i) {
        spoken.say("línea " + std::to_string(i), true, Uuid::random(), i * 1'000, i * 1'000 + 500);
        spoken.ledger.archiveCurrent();
        files->ledgerChanged(spoken.ledger);
    }
    const std::string written = contents(vtt());
    EXPECT_NE(written.find("línea 1"), std::string::npos);
    EXPECT_EQ(written.find("línea 2"), std::string::npos);
    // Without translation every final line is finished at once.
    files.reset();
    auto untranslated = make(false);
    // Handed the full ledger once, the writer that does not translate writes through the last
    // line, "línea 5".
    untranslated->ledgerChanged(spoken.ledger);
    EXPECT_NE(contents(vtt()).find("línea 5"), std::string::npos);
}

TEST_F(LiveCaptionFilesTest, TheTextFileHoldsOnlyTheCaptionShownNow) {
    auto files = make();
    const Uuid id = Uuid::random();
    spoken.say("Buenos", false, id);
    files->ledgerChanged(spoken.ledger);
    spoken.say("Buenos días", true, id);
    spoken.translate(id, "Buenos días", "Good morning");
    files->ledgerChanged(spoken.ledger);
    files.reset();  // lets the writer finish
    // The text file holds the original and then the translation, each ending in "\n". Only the
    // latest caption is kept; the earlier partial "Buenos" is gone.
    EXPECT_EQ(contents(text()), "Buenos días\nGood morning\n");
    // The temporary file it was written through is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST_F(LiveCaptionFilesTest, FilesThatCannotBeMadeOrWrittenAreOneSentence) {
    // The parent folder does not exist, so the constructor throws. Its message is one sentence:
    // the system's error text, then the path and a full stop.
    const auto missing = folder.path() / "missing" / "live.vtt";
    try {
        // std::nullopt for the text path means no text file is asked for.
        LiveCaptionFiles files(queue, {missing, std::nullopt}, true, nullptr);
        ADD_FAILURE() << "a file in a missing folder was made";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "No such file or directory: " + missing.string() + ".");
    }

    // Something takes the text file's place during the run: reported once, on the main queue.
    auto files = make();
    std::filesystem::remove(text());
    // A directory now stands at the text file's path, so every later write to it fails with "Is a
    // directory".
    std::filesystem::create_directories(text() / "in the way");
    // Three changes lead to three failed writes. The assertions below still expect a single
    // report.
    for (const std::string word : {"Hola", "Hola a", "Hola a todos"}) {
        spoken.say(word, false, Uuid::random());
        files->ledgerChanged(spoken.ledger);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Failures come back through the main queue, so the queue is pumped until the first one
    // arrives, for at most ten seconds.
    while (failures.empty() && std::chrono::steady_clock::now() < deadline) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    files.reset();
    // The queue is run again after the writer is gone, so a late second report would show up and
    // fail the count of one.
    queue.runUntilIdle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Is a directory: " + text().string() + ".");
}

}  // namespace
}  // namespace ondine
