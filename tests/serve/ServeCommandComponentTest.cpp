// ondine-cli sharing a replayed run: the caption messages, the transcripts
// and the live files as they stand when the recording has played, and one
// sentence for a port that is taken.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CaptionClients.h"
#include "ServedReplay.h"
#include "SpokenRecording.h"
#include "platform/TemporaryFolder.h"
#include "serve/CaptionServer.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The recording is written again before each test. recording is declared after folder, so its
// initialiser can use the folder's path.
class ServeCommandTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeSpokenRecording(recording, folder.path() / "voices"); }

    TemporaryFolder folder;
    std::filesystem::path recording = folder.path() / "talk.jsonl";
};

TEST_F(ServeCommandTest, AServedReplaySharesEveryChangeTheTranscriptsAndTheLiveFiles) {
    const auto vtt = folder.path() / "live.vtt";
    const auto text = folder.path() / "live.txt";
    // Port 0 lets the command pick the port, and servedPort reads it from what the command prints
    // on standard error.
    testing::CliRun replay({"replay", "--serve", "0", "--live-vtt", vtt.string(), "--live-text", text.string(),
                            recording.string()},
                           folder.path());
    const auto port = replay.servedPort();
    ASSERT_TRUE(port) << replay.error();
    testing::CaptionClients client(*port, 1);
    // The end-of-replay sentence is awaited first, so the messages, transcripts and files read
    // below reflect the whole recording.
    ASSERT_TRUE(replay.waitForError("The replay has ended")) << replay.error();

    // The client saw the conversation grow to its end, message after message.
    std::vector<Json> messages;
    for (const auto& received : client.received(0)) messages.push_back(Json::parse(received.text));
    // There must be at least the initial "state" message and one "change".
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front()["type"], "state");
    for (std::size_t i = 1; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["type"], "change");
        // Each seq is one more than the one before it, so a lost or reordered change fails here.
        EXPECT_EQ(messages[i]["seq"], messages[i - 1]["seq"].get<int>() + 1);
    }
    const Json& last = messages.back()["current"];
    EXPECT_EQ(last["original"], testing::kLastOriginal);
    EXPECT_EQ(last["translation"], testing::kLastTranslation);
    // The last change must carry a finished translation, not a preview.
    EXPECT_TRUE(last["translationFinal"]);

    const std::string srt = testing::bodyOf(testing::get(*port, "/transcript.srt"));
    // The first SRT cue spans 300 ms to 550 ms. These times match the 300 ms and 250 ms steps at
    // which writeSpokenRecording sends the first phrase's partial and final captions.
    EXPECT_TRUE(srt.starts_with("1\r\n00:00:00,300 --> 00:00:00,550\r\n")) << srt;
    EXPECT_NE(srt.find(std::string(testing::kFirstOriginal) + "\r\n" + testing::kFirstTranslation), std::string::npos) << srt;
    const std::string webVTT = testing::bodyOf(testing::get(*port, "/transcript.vtt"));
    EXPECT_TRUE(webVTT.starts_with("WEBVTT\r\n\r\n"));
    EXPECT_NE(webVTT.find(std::string(testing::kLastOriginal) + "\r\n" + testing::kLastTranslation), std::string::npos);
    const std::string plain = testing::bodyOf(testing::get(*port, "/transcript.txt"));
    // The plain transcript labels the translation lane with its language name, here "Spanish: ".
    EXPECT_NE(plain.find(std::string("Spanish: ") + testing::kLastTranslation), std::string::npos) << plain;

    // The live WebVTT file holds what the served transcript holds.
    EXPECT_EQ(testing::fileText(vtt), webVTT);
    // The live text file holds only the last caption: original, then translation, each on its own
    // line.
    EXPECT_EQ(testing::fileText(text), std::string(testing::kLastOriginal) + "\n" + testing::kLastTranslation + "\n");

    // After SIGINT the command exits with status 0, and its standard output includes the first
    // translation.
    EXPECT_EQ(replay.finish(SIGINT), 0) << replay.error();
    EXPECT_NE(replay.output().find(testing::kFirstTranslation), std::string::npos);
    // Closed with the command: nothing listens any more.
    EXPECT_EQ(testing::statusOf(testing::get(*port, "/overlay")), 0);
}

TEST_F(ServeCommandTest, ATakenPortOrABadOneIsOneSentence) {
    ManualQueue queue;
    CaptionServer::Options options;
    options.port = 0;
    // This server keeps the port occupied for the commands below.
    CaptionServer holder(queue, options, nullptr);
    const std::string port = std::to_string(holder.port());

    testing::CliRun taken({"replay", "--serve", port, recording.string()}, folder.path());
    // A taken port ends replay with status 1 and exactly one sentence plus a newline on standard
    // error. listen reports the same start of the sentence.
    EXPECT_EQ(taken.finish(), 1);
    EXPECT_EQ(taken.error(), "Port " + port + " is already in use on this computer; choose another port for the caption server.\n");

    testing::CliRun listen({"listen", "--engine", "system", "--from", "en", "--serve", port}, folder.path());
    EXPECT_EQ(listen.finish(), 1);
    EXPECT_NE(listen.error().find("Port " + port + " is already in use"), std::string::npos) << listen.error();

    // The "--serve=N" form is checked too. 70000 is above 65535, so the command treats it as a
    // usage error with status 2.
    testing::CliRun bad({"replay", "--serve=70000", recording.string()}, folder.path());
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_NE(bad.error().find("--serve takes a port number from 1 to 65535"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace ondine
