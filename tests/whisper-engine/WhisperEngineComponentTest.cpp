// The engine over whisper.cpp on the generated random-weight tiny model, fed
// real speech the way capture delivers it: 44.1 kHz stereo buffers from
// another thread. The model's words are random; what is checked is the path
// from the first buffer to a drained finish and the order of the events.

#include "whisper/engine/WhisperEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioFileReader.h"
#include "platform/MainQueue.h"
#include "platform/Sha256.h"
#include "platform/Task.h"
#include "platform/TemporaryFolder.h"
#include "whisper-segmenter/CliProcess.h"
#include "whisper/bridge/WhisperIssue.h"
#include "whisper/bridge/WhisperModelHandle.h"

namespace ondine {
namespace {

// One record per engine callback, in arrival order; the thread id lets the main test check that
// every callback ran on the main queue, and detail holds the speaker or evidence text compared in
// the speaker test.
struct Event {
    std::string kind;
    std::uint64_t id = 0;
    std::thread::id thread;
    std::string detail;
};

// issue is set only when a WhisperIssue escapes start, feeding or finish; drained holds finish's
// result and stays empty when the run failed before reaching it.
struct Captioned {
    std::vector<Event> events;
    std::optional<std::string> issue;
    std::optional<bool> drained;
};

// Starts the engine, feeds the file from a separate capture queue, finishes, then stops the engine
// and quits the queue; that final quit is what lets queue.run() in caption return, so it must
// happen on every path.
Task<void> captionFile(LoopQueue& queue, WhisperEngine& engine, WhisperRunOptions options,
                       const std::filesystem::path& audio, Captioned& run) {
    // Captures run by reference and stamps the calling thread, so a callback delivered off the
    // main queue shows up as a thread mismatch rather than being hidden.
    const auto note = [&run](std::string kind, std::uint64_t id, std::string detail = {}) {
        run.events.push_back({std::move(kind), id, std::this_thread::get_id(), std::move(detail)});
    };
    WhisperRunCallbacks callbacks{
        .onCaption = [note](std::uint64_t id, const std::string&, bool isFinal, bool) {
            // Partial and final captions share one callback and are told apart only by isFinal,
            // which the ordering checks below rely on.
            note(isFinal ? "final" : "partial", id);
        },
        .onEnglish = [note](std::uint64_t id, const std::string&, const std::string&) { note("english", id); },
        .onFailure = [note](const std::string&) { note("failure", 0); },
        .onBacklog = [note](const std::string&) { note("backlog", 0); },
        .onSourceLanguage = [note](std::uint64_t id, const std::string&) { note("language", id); },
        .onAudioRange = [note](std::uint64_t id, WhisperClip::Range) { note("range", id); },
        .onSpeaker = [note](std::uint64_t id, std::optional<int> speaker) {
            // A missing speaker is recorded as "none", otherwise as the number, e.g. "1".
            note("speaker", id, speaker ? std::to_string(*speaker) : "none");
        },
        .onVoiceEvidence = [note](std::uint64_t id, const SpeakerEvidence& evidence) {
            // Produces details such as "usable, cluster 1", the exact form the speaker test
            // expects.
            note("evidence", id, (evidence.usable() ? "usable, cluster " : "unusable, cluster ") +
                                     std::to_string(evidence.cluster));
        },
        .onEnglishDraft = [note](std::uint64_t id, const std::string&, const std::string&) { note("draft", id); },
        .onEnglishFirst = [note](std::uint64_t id, const std::string&, const std::string&, WhisperClip::Range) {
            note("first", id);
        },
    };
    // Any WhisperIssue from start, feeding or finish skips the remaining steps, but stop and quit
    // below still run.
    try {
        auto starting = engine.start(std::move(options), std::move(callbacks));
        // The sink obtained here is copied into the feeding lambda, so it outlives this statement
        // while the capture thread uses it.
        const WhisperAudioSink sink = co_await std::move(starting);
        // Capture delivers on a thread of its own, 1024 frames at a time.
        SerialQueue capture("capture");
        // The reading runs on the capture queue while this coroutine awaits its completion back on
        // the main queue; audio is captured by reference, which holds because the coroutine frame
        // lives until feeding completes.
        auto feeding = onWorker(queue, capture, [&audio, sink] {
            AudioFileReader reader(audio);
            AudioBuffer buffer(reader.processingFormat(), 1024);
            // Each read refills the same buffer; the loop stops at the first read that yields zero
            // frames, and every filled buffer goes to the sink from the capture thread.
            for (reader.read(buffer); buffer.frameLength() > 0; reader.read(buffer)) sink(buffer);
        });
        co_await feeding;
        // The integer callback of finish is ignored; only the awaited bool, whether the run
        // drained, is kept.
        auto finishing = engine.finish([](int) {});
        run.drained = co_await std::move(finishing);
    } catch (const WhisperIssue& issue) {
        run.issue = issue.errorDescription();
    }
    // Runs after success and after a caught issue alike, before the queue is told to quit.
    engine.stop(false);
    queue.quit();
}

// Whether some word of `text` comes `times` times in a row.
bool repeatsAWord(const std::string& text, int times) {
    // Words are whitespace-separated, so punctuation stays attached: "so," and "so" count as
    // different words.
    std::istringstream words(text);
    std::string previous;
    int run = 0;
    for (std::string word; words >> word;) {
        // A new word resets the count to 1. For example, "a b b b b" with times 4 gives counts 1,
        // 1, 2, 3, 4 and returns true at the last word.
        run = word == previous ? run + 1 : 1;
        if (run >= times) return true;
        previous = word;
    }
    return false;
}

// Runs one engine on a fresh LoopQueue until captionFile quits it, then returns everything
// recorded.
Captioned caption(WhisperRunOptions options, const std::filesystem::path& audio,
                  WhisperEngineServices services = WhisperEngineServices::system()) {
    LoopQueue queue;
    Captioned run;
    {
        // Decoding that only moves slowly on a busy machine must not fail
        // the test; a stuck one still ends it, later.
        services.stallLimit = std::chrono::minutes(5);
        // The engine lives in an inner block so that it is destroyed before waitForClosing is
        // called below.
        WhisperEngine engine(queue, std::move(services));
        // Posting defers the coroutine until queue.run() is processing, so all of its awaits
        // resume on this thread.
        queue.post([&] { spawn(captionFile(queue, engine, std::move(options), audio, run)); });
        queue.run();
    }
    // Waits for model handles to finish closing before the result is handed back.
    WhisperModelHandle::waitForClosing();
    return run;
}

class WhisperEngineComponentTest : public ::testing::Test {
protected:
    // The 1500 ms break splits the speech into two phrases, which is why the tests expect final
    // ids 1 and 2.
    void SetUp() override {
        ASSERT_TRUE(speak("speech", "de",
                          "Guten Morgen zusammen.<break time=\"1500ms\"/>Wir beginnen jetzt mit der Sitzung."));
    }
    std::filesystem::path audio() const { return audio("speech"); }
    // Gives the resampled file, e.g. "speech" becomes folder/speech-44k-stereo.wav.
    std::filesystem::path audio(const std::string& name) const { return folder.path() / (name + "-44k-stereo.wav"); }

    // Speech of espeak-ng's `voice` as capture would deliver it, 44.1 kHz stereo.
    bool speak(const std::string& name, const std::string& voice, const std::string& markup) {
        const std::string speech = (folder.path() / (name + ".wav")).string();
        // sox runs only if espeak-ng succeeded, converting the voice's output to 44100 Hz with two
        // channels.
        const std::string command = "espeak-ng -v " + voice + " -m -w '" + speech + "' '<speak>" + markup +
                                    "</speak>' && sox '" + speech + "' -r 44100 -c 2 '" + audio(name).string() + "'";
        // The result is true only when the whole shell command exits 0, so a failure in either
        // tool fails the test's assertion.
        return std::system(command.c_str()) == 0;
    }

    TemporaryFolder folder;
};

TEST_F(WhisperEngineComponentTest, CapturedSpeechIsDecodedInOrderUntilTheRunDrains) {
    WhisperRunOptions options;
    options.modelPath = ONDINE_TINY_MODEL;
    options.spoken = CaptionLanguage::german;
    options.target = CaptionLanguage::english;
    const Captioned run = caption(options, audio());

    ASSERT_FALSE(run.issue) << *run.issue;
    EXPECT_EQ(run.drained, true);
    int finals = 0;
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        const Event& event = run.events[i];
        SCOPED_TRACE(event.kind + " " + std::to_string(event.id) + " at " + std::to_string(i));
        EXPECT_EQ(event.thread, std::this_thread::get_id());  // every event on the main queue
        EXPECT_NE(event.kind, "failure");
        // Every caption event needs its range and then its language, both with the same id,
        // immediately before it.
        if (event.kind == "partial" || event.kind == "final") {
            // Each caption comes right after its language, which comes right after its audio range.
            ASSERT_GE(i, 2u);
            EXPECT_EQ(run.events[i - 1].kind, "language");
            EXPECT_EQ(run.events[i - 2].kind, "range");
            EXPECT_EQ(run.events[i - 1].id, event.id);
            EXPECT_EQ(run.events[i - 2].id, event.id);
        }
        if (event.kind == "final") {
            ++finals;
            // The n-th final must carry id n, so the ids run 1, 2 with no gaps or repeats.
            EXPECT_EQ(event.id, static_cast<std::uint64_t>(finals));  // one final per phrase, in order
        }
    }
    EXPECT_EQ(finals, 2);

    // German speech captioned in English: each phrase's English streams in
    // before its transcription and comes once more, whole, after it.
    const auto firstOf = [&run](const std::string& kind, std::uint64_t id) {
        for (std::size_t i = 0; i < run.events.size(); ++i)
            if (run.events[i].kind == kind && run.events[i].id == id) return static_cast<int>(i);
        return -1;
    };
    for (std::uint64_t id = 1; id <= 2; ++id) {
        SCOPED_TRACE("phrase " + std::to_string(id));
        const int streamed = firstOf("first", id);
        const int caption = firstOf("final", id);
        const int english = firstOf("english", id);
        ASSERT_NE(streamed, -1) << "no English streamed first";
        ASSERT_NE(english, -1) << "no English of the final caption";
        // Within each phrase, the streamed English comes before the final caption, and the whole
        // English comes after it.
        EXPECT_LT(streamed, caption);
        EXPECT_LT(caption, english);
    }
}

TEST_F(WhisperEngineComponentTest, FinalPhrasesAreGroupedBySpeakerWithTheSpeakerModelInstalled) {
    ASSERT_TRUE(speak("one-voice", "en-us",
                      "The quick brown fox jumps over the lazy dog while the children watch from the window."
                      "<break time=\"1500ms\"/>"
                      "Tomorrow we will travel to the mountains and spend a quiet week by the lake."));
    // The generated network stands in for the speaker model, and its own
    // digest for the expected one, so evidence is made too.
    const std::filesystem::path network = std::filesystem::path(ONDINE_SPEAKER_MODEL_DIR) / "speaker-192.onnx";
    // The network's own digest is passed as the expected one, so the check of the file's digest
    // passes for the generated file.
    const auto digest = Sha256::hexOfFile(network);
    ASSERT_TRUE(digest);
    WhisperRunOptions options;
    options.modelPath = ONDINE_TINY_MODEL;
    options.identifySpeakers = true;
    const Captioned run =
        caption(options, audio("one-voice"), WhisperEngineServices::system({ONDINE_VOICE_LIBRARY, network, *digest}));

    ASSERT_FALSE(run.issue) << *run.issue;
    EXPECT_EQ(run.drained, true);
    std::vector<std::string> voices;
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        const Event& event = run.events[i];
        // A speaker event must directly follow the final caption with the same id.
        if (event.kind == "speaker") {
            // Right after its phrase's final caption.
            ASSERT_GE(i, 1u);
            EXPECT_EQ(run.events[i - 1].kind, "final");
            EXPECT_EQ(run.events[i - 1].id, event.id);
        }
        if (event.kind == "speaker" || event.kind == "evidence")
            voices.push_back(event.kind + " " + std::to_string(event.id) + ": " + event.detail);
    }
    // With one voice, both phrases get speaker 1 and usable evidence in cluster 1, and each
    // speaker event comes before its evidence.
    EXPECT_EQ(voices, (std::vector<std::string>{"speaker 1: 1", "evidence 1: usable, cluster 1", "speaker 2: 1",
                                                "evidence 2: usable, cluster 1"}));
}

TEST_F(WhisperEngineComponentTest, AnEnglishOnlyModelIsRefusedWithOneSentence) {
    WhisperRunOptions options;
    options.modelPath = ONDINE_TINY_ENGLISH_MODEL;
    const Captioned run = caption(options, audio());
    // The refusal arrives as the single modelUnavailable sentence, and no callback fires at all.
    EXPECT_EQ(run.issue, std::string(WhisperIssue::modelUnavailable));
    EXPECT_TRUE(run.events.empty());
}

TEST_F(WhisperEngineComponentTest, TheTranscribeCommandPrintsEveryEventAsAJsonLine) {
    const auto result = testing::CliProcess::run(
        {"transcribe", "--model", ONDINE_TINY_MODEL, "--from", "de", "--to", "de", audio().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::uint64_t> finals;
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        // Every output line must parse as JSON and carry both an event name and an ms field; the
        // parse throws on anything else.
        ASSERT_TRUE(event.contains("event") && event.contains("ms")) << line;
        if (event["event"] == "caption" && event["final"] == true) {
            finals.push_back(event["id"]);
            // This model loops on every phrase: the final keeps the text
            // before the loop and one occurrence of it, never the repeats.
            const std::string text = event["text"];
            EXPECT_FALSE(text.empty()) << line;
            // Four identical words in a row would mean the model's loop leaked into the final
            // text.
            EXPECT_FALSE(repeatsAWord(text, 4)) << line;
        }
        EXPECT_NE(event["event"], "english") << "no English work when the captions are not in English";
    }
    EXPECT_EQ(finals, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(WhisperEngineComponentTest, TheTranscribeCommandRefusesBadInputWithOneSentence) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"transcribe", "--model", "/nonexistent/ggml-base.bin", audio().string()}, 1,
         std::string(WhisperIssue::modelUnavailable)},
        {{"transcribe", "--model", ONDINE_TINY_ENGLISH_MODEL, audio().string()}, 1,
         std::string(WhisperIssue::modelUnavailable)},
        {{"transcribe", "--model", ONDINE_TINY_MODEL, "/nonexistent/speech.wav"}, 2, "doesn’t exist"},
        {{"transcribe", audio().string()}, 2, "--model FILE is required."},
        {{"transcribe", "--model", ONDINE_TINY_MODEL, "--to", "xx", audio().string()}, 2, "unknown language"},
        {{"transcribe", "--model", ONDINE_TINY_MODEL, "--mode", "slow", audio().string()}, 2, "unknown mode"},
    };
    for (const auto& c : cases) {
        const auto result = testing::CliProcess::run(c.arguments);
        // Status 1 marks a model that cannot be used, 2 marks bad arguments or input; the last
        // argument labels the failing case.
        EXPECT_EQ(result.status, c.status) << c.arguments.back() << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A refused run must write its sentence only to stderr and print nothing on stdout.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace
}  // namespace ondine
