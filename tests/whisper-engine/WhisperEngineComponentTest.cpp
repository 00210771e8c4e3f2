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
#include "platform/Task.h"
#include "platform/TemporaryFolder.h"
#include "whisper-segmenter/CliProcess.h"
#include "whisper/bridge/WhisperIssue.h"
#include "whisper/bridge/WhisperModelHandle.h"

namespace ondine {
namespace {

struct Event {
    std::string kind;
    std::uint64_t id = 0;
    std::thread::id thread;
};

struct Captioned {
    std::vector<Event> events;
    std::optional<std::string> issue;
    std::optional<bool> drained;
};

Task<void> captionFile(LoopQueue& queue, WhisperEngine& engine, WhisperRunOptions options,
                       const std::filesystem::path& audio, Captioned& run) {
    const auto note = [&run](std::string kind, std::uint64_t id) {
        run.events.push_back({std::move(kind), id, std::this_thread::get_id()});
    };
    WhisperRunCallbacks callbacks{
        .onCaption = [note](std::uint64_t id, const std::string&, bool isFinal, bool) {
            note(isFinal ? "final" : "partial", id);
        },
        .onEnglish = [note](std::uint64_t id, const std::string&, const std::string&) { note("english", id); },
        .onFailure = [note](const std::string&) { note("failure", 0); },
        .onBacklog = [note](const std::string&) { note("backlog", 0); },
        .onSourceLanguage = [note](std::uint64_t id, const std::string&) { note("language", id); },
        .onAudioRange = [note](std::uint64_t id, WhisperClip::Range) { note("range", id); },
        .onSpeaker = {},
        .onVoiceEvidence = {},
        .onEnglishDraft = [note](std::uint64_t id, const std::string&, const std::string&) { note("draft", id); },
        .onEnglishFirst = [note](std::uint64_t id, const std::string&, const std::string&, WhisperClip::Range) {
            note("first", id);
        },
    };
    try {
        auto starting = engine.start(std::move(options), std::move(callbacks));
        const WhisperAudioSink sink = co_await std::move(starting);
        // Capture delivers on a thread of its own, 1024 frames at a time.
        SerialQueue capture("capture");
        auto feeding = onWorker(queue, capture, [&audio, sink] {
            AudioFileReader reader(audio);
            AudioBuffer buffer(reader.processingFormat(), 1024);
            for (reader.read(buffer); buffer.frameLength() > 0; reader.read(buffer)) sink(buffer);
        });
        co_await feeding;
        auto finishing = engine.finish([](int) {});
        run.drained = co_await std::move(finishing);
    } catch (const WhisperIssue& issue) {
        run.issue = issue.errorDescription();
    }
    engine.stop(false);
    queue.quit();
}

Captioned caption(WhisperRunOptions options, const std::filesystem::path& audio) {
    LoopQueue queue;
    Captioned run;
    {
        // Decoding that only moves slowly on a busy machine must not fail
        // the test; a stuck one still ends it, later.
        WhisperEngineServices services = WhisperEngineServices::system();
        services.stallLimit = std::chrono::minutes(5);
        WhisperEngine engine(queue, std::move(services));
        queue.post([&] { spawn(captionFile(queue, engine, std::move(options), audio, run)); });
        queue.run();
    }
    WhisperModelHandle::waitForClosing();
    return run;
}

class WhisperEngineComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string speech = (folder.path() / "speech.wav").string();
        const std::string command =
            "espeak-ng -m -w '" + speech +
            "' '<speak>Guten Morgen zusammen.<break time=\"1500ms\"/>Wir beginnen jetzt mit der Sitzung.</speak>'"
            " && sox '" + speech + "' -r 44100 -c 2 '" + audio().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "espeak-ng or sox is not installed";
    }
    std::filesystem::path audio() const { return folder.path() / "speech-44k-stereo.wav"; }

    TemporaryFolder folder;
};

TEST_F(WhisperEngineComponentTest, CapturedSpeechIsDecodedInOrderUntilTheRunDrains) {
    WhisperRunOptions options;
    options.modelURL = ONDINE_TINY_MODEL;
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
        EXPECT_LT(streamed, caption);
        EXPECT_LT(caption, english);
    }
}

TEST_F(WhisperEngineComponentTest, AnEnglishOnlyModelIsRefusedWithOneSentence) {
    WhisperRunOptions options;
    options.modelURL = ONDINE_TINY_ENGLISH_MODEL;
    const Captioned run = caption(options, audio());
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
        ASSERT_TRUE(event.contains("event") && event.contains("ms")) << line;
        if (event["event"] == "caption" && event["final"] == true) finals.push_back(event["id"]);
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
        EXPECT_EQ(result.status, c.status) << c.arguments.back() << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace
}  // namespace ondine
