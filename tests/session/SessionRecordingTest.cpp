// Recording a session and replaying it: the same conversation, and a clear
// sentence for a recording that cannot be replayed.

#include <gtest/gtest.h>

#include <fstream>

#include "ScriptedServices.h"
#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "platform/TaskOutcome.h"
#include "platform/TemporaryFolder.h"
#include "session/SessionController.h"
#include "session/SessionRecording.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServices;

// Each test gets a fresh temporary folder for recordings and hand-written files.
class SessionRecordingTest : public ::testing::Test {
protected:
    // Binary mode writes the text exactly as given, newlines included.
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TemporaryFolder folder;
};

// A run of the speech engine translated into Spanish, and a whisper run
// whose clips carry audio ranges, both stopped by the user: what a
// recording must bring back line for line, times and identifiers included.
TEST_F(SessionRecordingTest, AReplayRebuildsTheRecordedConversation) {
    const auto file = folder.path() / "session.jsonl";
    std::string recorded;
    {
        ManualQueue queue;
        // Starts the virtual clock away from zero before anything is recorded, so the replay has
        // to restore a clock that did not begin at zero.
        queue.advance(1234567us);
        InMemoryPreferences settings;
        settings.setString(PreferenceKeys::spoken, "en");
        settings.setString(PreferenceKeys::target, "es");
        settings.setString(PreferenceKeys::engine, "System Speech");
        ScriptedServices scripted(queue, folder.path() / "voices");
        auto recorder = std::make_shared<SessionRecorder>(queue, file);
        {
            // record wraps the scripted services and takes the settings, so the controller works
            // through it and its exchanges go to the file.
            SessionController controller(queue, settings, recorder->record(std::move(scripted.services), settings));
            queue.runUntilIdle();
            // Each user action is noted on the recorder just before the controller performs it, so
            // a replay can repeat it at the same point.
            recorder->action("toggleCapture", controller);
            controller.toggleCapture();
            ASSERT_TRUE(testing::pumpUntil(queue, [&] { return controller.phase().value() == CapturePhase::running; }));
            queue.advance(300ms);
            // A buffer with no frames is enough to show audio reached the run.
            scripted.audio->onBuffer(AudioBuffer(AudioFormat::mono16k(), 0));
            scripted.speech->onCaption("Good morning every", false);
            queue.advance(250ms);
            scripted.speech->onCaption("Good morning everyone", true);
            // The translation must carry the id of the line it belongs to.
            const Uuid first = controller.ledger().current()->id;
            scripted.translator->resultStream.send({first, "Good morning everyone", "Buenos días a todos"});
            queue.advance(700ms);
            scripted.speech->onCaption("Shall we", false);
            recorder->action("toggleCapture", controller);
            controller.toggleCapture();  // the partial becomes final
            queue.runAll();
            // The expected conversation is taken while the controller still lives.
            recorded = ConversationFile{controller.ledger().participants(), controller.ledger().lines()}.toJson();
        }
        queue.runAll();
        // close must report nothing for the file to count as complete.
        ASSERT_FALSE(recorder->close());
    }
    const ConversationFile replayed = replaySession(file);
    EXPECT_EQ(replayed.toJson(), recorded);
    ASSERT_EQ(replayed.lines.size(), 2u);
    EXPECT_EQ(replayed.lines[0].translated, "Buenos días a todos");
    EXPECT_TRUE(replayed.lines[1].isFinal);
}

TEST_F(SessionRecordingTest, AWhisperRunReplaysWithItsClipsAndDrain) {
    const auto file = folder.path() / "whisper.jsonl";
    std::string recorded;
    {
        ManualQueue queue;
        InMemoryPreferences settings;
        settings.setString(PreferenceKeys::spoken, "es");
        ScriptedServices scripted(queue, folder.path() / "voices");
        // Held closed so the stop has to wait, letting a clip still arrive mid-drain.
        scripted.whisper->draining.close();
        auto recorder = std::make_shared<SessionRecorder>(queue, file);
        {
            SessionController controller(queue, settings, recorder->record(std::move(scripted.services), settings));
            recorder->action("toggleCapture", controller);
            controller.toggleCapture();
            ASSERT_TRUE(testing::pumpUntil(queue, [&] { return controller.phase().value() == CapturePhase::running; }));
            auto& events = scripted.whisper->callbacks;
            queue.advance(2s);
            // Audio ranges, drafts and English renderings are addressed by clip number.
            events.onAudioRange(1, {400, 1900});
            events.onCaption(1, "Hola", false, false);
            events.onEnglishDraft(1, "Hola", "Hello");
            queue.advance(1s);
            events.onCaption(1, "Hola a todos", true, false);
            events.onEnglish(1, "Hola a todos", "Hello everyone");
            recorder->action("toggleCapture", controller);
            controller.toggleCapture();
            // Progress is reported while finish waits at the drain gate.
            scripted.whisper->progress(1);
            queue.advance(500ms);
            events.onAudioRange(2, {2100, 2600});
            events.onCaption(2, "Adiós", true, false);
            // Opening the drain lets finish complete with true, the default drainComplete.
            scripted.whisper->draining.open();
            queue.runAll();
            recorded = ConversationFile{controller.ledger().participants(), controller.ledger().lines()}.toJson();
        }
        queue.runAll();
    }
    EXPECT_EQ(replaySession(file).toJson(), recorded);
}

TEST_F(SessionRecordingTest, ARecordingThatCannotBeReplayedIsNamedInOneSentence) {
    // A minimal valid header that the damaged cases build on.
    const std::string header =
        R"({"t":0,"kind":"header","format":"ondine-session-recording","version":1,"clock":0,"idSeed":1,"settings":{}})";
    // Each case: a file name, its contents and the exact sentence the error must carry; an empty
    // file counts as a cut-short last line, and version 9 is refused.
    const struct {
        const char* name;
        std::string text;
        std::string sentence;
    } cases[] = {
        {"notes.txt", "Dear diary\n", "The file “notes.txt” is not an Ondine session recording."},
        {"empty.jsonl", "", "The recording “empty.jsonl” is cut short: its last line is incomplete."},
        {"cut.jsonl", header + "\n{\"t\":5,\"kind\":\"speech.cap", "The recording “cut.jsonl” is cut short: its last line is incomplete."},
        {"garbled.jsonl", header + "\n{\"t\":5,\n", "Line 2 of the recording “garbled.jsonl” is not a JSON object."},
        {"timeless.jsonl", header + "\n{\"kind\":\"action\"}\n", "Line 2 of the recording “timeless.jsonl” has no time or kind."},
        {"future.jsonl", R"({"t":0,"kind":"header","format":"ondine-session-recording","version":9,"clock":0})" "\n",
         "The recording “future.jsonl” has a version this Ondine cannot read."},
        {"unknown.jsonl", header + "\n{\"t\":1,\"kind\":\"whisper.dream\"}\n",
         "Line 2 of the recording “unknown.jsonl” has an unknown kind “whisper.dream”."},
    };
    // Any case that replays without throwing fails the test; the sentence is compared in full.
    for (const auto& c : cases) {
        try {
            replaySession(write(c.name, c.text));
            ADD_FAILURE() << c.name << " was replayed";
        } catch (const SessionRecordingError& error) {
            EXPECT_EQ(error.what(), c.sentence);
        }
    }
    // A file that does not exist also fails with SessionRecordingError, whatever its sentence.
    EXPECT_THROW(replaySession(folder.path() / "missing.jsonl"), SessionRecordingError);
}

}  // namespace
}  // namespace ondine
