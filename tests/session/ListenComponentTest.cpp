// Live captioning end to end: a private PulseAudio server, speech played into
// its null sink, the generated whisper model or PocketSphinx, real Apertium.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "capture/PrivatePulseServer.h"
#include "ledger/ConversationFile.h"
#include "platform/TemporaryFolder.h"
#include "session/LanguageSwitchRun.h"
#include "speech/LibriVox.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivatePulseServer;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an exception.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Outcome of one ondine-cli run; status stays -1 until the child's exit status is stored.
struct CliRun {
    int status = -1;
    std::string output;  // standard output and error together
};

class ListenTest : public ::testing::Test {
protected:
    // Runs ondine-cli with a private data and settings folder (no models, no
    // saved voices) against the private audio server.
    CliRun cli(const std::vector<std::string>& arguments) {
        // The CLI binary path goes first, as argv[0].
        std::vector<std::string> argv{ONDINE_CLI_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Starts from the private server's environment, then points the XDG data and config
        // folders inside the temporary folder.
        auto environment = server.environment();
        environment["XDG_DATA_HOME"] = (folder.path() / "data").string();
        environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
        // runs is shared with speech(), so every output and WAV file gets its own number. For
        // example, the first cli call after one speech() writes run-2.txt.
        const auto output = folder.path() / ("run-" + std::to_string(++runs) + ".txt");
        CliRun run;
        // Blocks until the CLI exits; the combined output is read back from the file afterwards.
        run.status = ChildProcess(argv, environment, output).wait();
        run.output = contents(output);
        return run;
    }

    // Speech spoken by espeak-ng into a WAV file.
    std::filesystem::path speech(const std::string& text) {
        const auto file = folder.path() / ("speech-" + std::to_string(++runs) + ".wav");
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value. If espeak-ng fails, the path is still returned.
        EXPECT_EQ(ChildProcess({"espeak-ng", "-w", file.string(), text}, {}).wait(), 0);
        return file;
    }

    TemporaryFolder folder;
    PrivatePulseServer server;
    int runs = 0;
};

TEST_F(ListenTest, BadInputGetsOneSentenceAndItsStatus) {
    // Arbitrary bytes, for the --model-file case.
    std::ofstream(folder.path() / "junk.bin") << "not a model";
    // A valid header line followed by a second line that stops mid-object with no newline, for the
    // replay case.
    std::ofstream(folder.path() / "cut.jsonl")
        << R"({"t":0,"kind":"header","format":"ondine-session-recording","version":1,"clock":0})" "\n{\"t\":1,";
    // Every case expects status 2 except the silent application source, which expects 1. Each
    // sentence only has to appear somewhere in the combined output.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string sentence;
    } cases[] = {
        {{"listen", "--source", "speakers"}, 2, "unknown source \"speakers\""},
        {{"listen", "--from", "klingon"}, 2, "unknown language \"klingon\""},
        {{"listen", "--engine", "system"}, 2, "the system engine cannot detect the language; name it with --from."},
        {{"listen", "--model", "small"}, 2, "Whisper Small is not installed"},
        {{"listen", "--model-file", (folder.path() / "junk.bin").string()}, 2, "The file is not a whisper.cpp model."},
        {{"listen", "--source", "app:org.example.Silent", "--model-file", ONDINE_TINY_MODEL}, 1,
         "Open the application you want to caption and choose it under Audio."},
        {{"replay", (folder.path() / "cut.jsonl").string()}, 2, "is cut short: its last line is incomplete."},
    };
    for (const auto& c : cases) {
        const CliRun run = cli(c.arguments);
        // The last argument identifies the failing case in the message.
        EXPECT_EQ(run.status, c.status) << c.arguments.back() << ": " << run.output;
        EXPECT_NE(run.output.find(c.sentence), std::string::npos) << run.output;
    }
}

TEST_F(ListenTest, AWhisperRunOfSystemAudioIsTranslatedDrainedAndReplaysIdentically) {
    const auto talk = speech("Good morning everyone. Thank you for coming to the meeting today.");
    const auto live = folder.path() / "live.json";
    const auto recording = folder.path() / "run.jsonl";
    // Playback begins 1.5 s after the thread starts, while the 8-second CLI run is under way. The
    // thread is joined only after the CLI returns.
    auto player = std::thread([&] {
        std::this_thread::sleep_for(1500ms);
        server.play(talk, "espeak", "Talk")->wait();
    });
    // --record writes the event log that later drives the replay; --save writes the conversation
    // that the replay must match.
    const CliRun run = cli({"listen", "--model-file", ONDINE_TINY_MODEL, "--from", "en", "--to", "es", "--seconds", "8",
                         "--save", live.string(), "--record", recording.string()});
    player.join();
    ASSERT_EQ(run.status, 0) << run.output;

    const ConversationFile conversation = ConversationFile::read(live);
    ASSERT_FALSE(conversation.lines.empty()) << run.output;
    const std::string recorded = contents(recording);
    for (const CaptionLine& line : conversation.lines) {
        EXPECT_TRUE(line.isFinal);
        EXPECT_LT(line.startMilliseconds, line.endMilliseconds);
        // The generated model's words are no language, so Apertium hands
        // them back as they are (which the conversation does not count as
        // a translation); what matters is that each line went to it and
        // came back.
        EXPECT_NE(recorded.find("\"kind\":\"translator.result\",\"id\":\"" + line.id.toString()), std::string::npos);
    }
    // The recording must also hold audio ranges and a finished event reporting no error, no
    // cancellation and a complete run.
    EXPECT_NE(recorded.find("\"kind\":\"whisper.audioRange\""), std::string::npos);
    EXPECT_NE(recorded.find("\"kind\":\"whisper.finished\",\"error\":null,\"cancelled\":false,\"complete\":true"),
              std::string::npos);

    const auto replayed = folder.path() / "replayed.json";
    const CliRun replay = cli({"replay", recording.string(), "--save", replayed.string()});
    ASSERT_EQ(replay.status, 0) << replay.output;
    // Replaying the recording must reproduce the saved conversation byte for byte.
    EXPECT_EQ(contents(replayed), contents(live));
}

TEST_F(ListenTest, SystemSpeechCaptionsReadSpeechAndFinishesTheLastPhraseAtTheStop) {
    std::vector<std::filesystem::path> parts;
    std::vector<std::string> reference;
    const auto transcripts = librivox::transcripts();
    // Reference words are appended in the same order as the three recordings are joined.
    for (std::size_t i = 0; i < 3; ++i) {
        parts.push_back(librivox::recording(librivox::kRecordings[i]));
        const auto& words = transcripts.at(librivox::kRecordings[i]);
        reference.insert(reference.end(), words.begin(), words.end());
    }
    const auto reading = folder.path() / "reading.wav";
    // The three parts are joined into one file, played as a single stream.
    librivox::concatenate(parts, 0.8, reading);
    const auto live = folder.path() / "read.json";
    auto player = std::thread([&] {
        // Playback begins 2 s into the 16-second run.
        std::this_thread::sleep_for(2s);
        server.play(reading, "reader", "Reading")->wait();
    });
    // Stopped while the last sentence is still being read.
    const CliRun run = cli({"listen", "--engine", "system", "--from", "en", "--to", "es", "--seconds", "16", "--save",
                         live.string()});
    player.join();
    ASSERT_EQ(run.status, 0) << run.output;

    const ConversationFile conversation = ConversationFile::read(live);
    ASSERT_FALSE(conversation.lines.empty()) << run.output;
    std::string heard;
    for (const CaptionLine& line : conversation.lines) {
        EXPECT_TRUE(line.isFinal) << line.original;
        heard += line.original + " ";
    }
    const auto hypothesis = librivox::words(heard);
    // Word errors are divided by the reference length. For example, with 100 reference words, up
    // to 59 errors still passes the 0.6 bound.
    const double errorRate = static_cast<double>(librivox::wordErrors(reference, hypothesis)) / reference.size();
    EXPECT_LT(errorRate, 0.6) << heard;
    // The last line, finished at the stop, must also have come back translated.
    EXPECT_FALSE(conversation.lines.back().translated.empty());
}

TEST_F(ListenTest, ALanguageSwitchMidSpeechLosesNoFrameAndContinuesTheLineTimes) {
    const auto talk = speech("Good morning everyone. Thank you for coming. Let us begin with the budget for next year, "
                             "and then we will talk about the new office.");
    // Runs the scripted switch against the tiny model, with the temporary folder holding saved
    // voices.
    const testing::SwitchRun run = testing::captionWithALanguageSwitch(server, talk, ONDINE_TINY_MODEL, folder.path());
    ASSERT_TRUE(run.switched);
    EXPECT_GT(run.captured, 0u);
    // Equal totals mean every captured frame reached the whisper sink across the switch.
    EXPECT_EQ(run.fed, run.captured);
    ASSERT_FALSE(run.lines.empty());
    // Start times never go backwards from one line to the next, including the lines on either side
    // of the switch.
    for (std::size_t i = 1; i < run.lines.size(); ++i)
        EXPECT_LE(run.lines[i - 1].startMilliseconds, run.lines[i].startMilliseconds);
}

}  // namespace
}  // namespace ondine
