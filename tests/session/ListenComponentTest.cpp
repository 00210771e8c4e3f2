// Live captioning end to end: a private PulseAudio server, speech played into
// its null sink, the generated whisper model or PocketSphinx, real Apertium.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "capture/PrivatePulseServer.h"
#include "ledger/ConversationFile.h"
#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "platform/TemporaryFolder.h"
#include "session/CaptionModel.h"
#include "speech/LibriVox.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivatePulseServer;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CliRun {
    int status = -1;
    std::string output;  // standard output and error together
};

class ListenTest : public ::testing::Test {
protected:
    // Runs ondine-cli with a private data and settings folder (no models, no
    // saved voices) against the private audio server.
    CliRun cli(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{ONDINE_CLI_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto environment = server.environment();
        environment["XDG_DATA_HOME"] = (folder.path() / "data").string();
        environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
        const auto output = folder.path() / ("run-" + std::to_string(++runs) + ".txt");
        CliRun run;
        run.status = ChildProcess(argv, environment, output).wait();
        run.output = contents(output);
        return run;
    }

    // Speech spoken by espeak-ng into a WAV file.
    std::filesystem::path speech(const std::string& text) {
        const auto file = folder.path() / ("speech-" + std::to_string(++runs) + ".wav");
        EXPECT_EQ(ChildProcess({"espeak-ng", "-w", file.string(), text}, {}).wait(), 0);
        return file;
    }

    TemporaryFolder folder;
    PrivatePulseServer server;
    int runs = 0;
};

TEST_F(ListenTest, BadInputGetsOneSentenceAndItsStatus) {
    std::ofstream(folder.path() / "junk.bin") << "not a model";
    std::ofstream(folder.path() / "cut.jsonl")
        << R"({"t":0,"kind":"header","format":"ondine-session-recording","version":1,"clock":0})" "\n{\"t\":1,";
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
        EXPECT_EQ(run.status, c.status) << c.arguments.back() << ": " << run.output;
        EXPECT_NE(run.output.find(c.sentence), std::string::npos) << run.output;
    }
}

TEST_F(ListenTest, AWhisperRunOfSystemAudioIsTranslatedDrainedAndReplaysIdentically) {
    const auto talk = speech("Good morning everyone. Thank you for coming to the meeting today.");
    const auto live = folder.path() / "live.json";
    const auto recording = folder.path() / "run.jsonl";
    auto player = std::thread([&] {
        std::this_thread::sleep_for(1500ms);
        server.play(talk, "espeak", "Talk")->wait();
    });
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
    EXPECT_NE(recorded.find("\"kind\":\"whisper.audioRange\""), std::string::npos);
    EXPECT_NE(recorded.find("\"kind\":\"whisper.finished\",\"error\":null,\"cancelled\":false,\"complete\":true"),
              std::string::npos);

    const auto replayed = folder.path() / "replayed.json";
    const CliRun replay = cli({"replay", recording.string(), "--save", replayed.string()});
    ASSERT_EQ(replay.status, 0) << replay.output;
    EXPECT_EQ(contents(replayed), contents(live));
}

TEST_F(ListenTest, SystemSpeechCaptionsReadSpeechAndFinishesTheLastPhraseAtTheStop) {
    std::vector<std::filesystem::path> parts;
    std::vector<std::string> reference;
    const auto transcripts = librivox::transcripts();
    for (std::size_t i = 0; i < 3; ++i) {
        parts.push_back(librivox::recording(librivox::kRecordings[i]));
        const auto& words = transcripts.at(librivox::kRecordings[i]);
        reference.insert(reference.end(), words.begin(), words.end());
    }
    const auto reading = folder.path() / "reading.wav";
    librivox::concatenate(parts, 0.8, reading);
    const auto live = folder.path() / "read.json";
    auto player = std::thread([&] {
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
    const double errorRate = static_cast<double>(librivox::wordErrors(reference, hypothesis)) / reference.size();
    EXPECT_LT(errorRate, 0.6) << heard;
    EXPECT_FALSE(conversation.lines.back().translated.empty());
}

// Counts the frames capture delivered and the frames each whisper run was
// fed: across a language switch, every captured frame must reach an engine.
struct FrameCount {
    std::atomic<std::uint64_t> captured{0};
    std::atomic<std::uint64_t> fed{0};
};

class CountedCapture final : public CaptureService {
public:
    CountedCapture(std::unique_ptr<CaptureService> inner, std::shared_ptr<FrameCount> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    Task<void> start(AudioSource source, std::optional<std::string> application, OnBuffer onBuffer,
                     OnFailure onFailure) override {
        auto counted = [count = count_, onBuffer = std::move(onBuffer)](AudioBuffer buffer) {
            count->captured += buffer.frameLength();
            onBuffer(std::move(buffer));
        };
        return inner_->start(source, std::move(application), std::move(counted), std::move(onFailure));
    }
    Task<void> stop() override { return inner_->stop(); }

private:
    std::unique_ptr<CaptureService> inner_;
    std::shared_ptr<FrameCount> count_;
};

class CountedWhisper final : public WhisperService {
public:
    CountedWhisper(std::unique_ptr<WhisperService> inner, std::shared_ptr<FrameCount> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks) override {
        return counted(inner_->start(std::move(options), std::move(callbacks)), count_);
    }
    Task<bool> finish(std::function<void(int)> onProgress) override { return inner_->finish(std::move(onProgress)); }
    void stop(bool preservingModels) override { inner_->stop(preservingModels); }

private:
    static Task<WhisperAudioSink> counted(Task<WhisperAudioSink> start, std::shared_ptr<FrameCount> count) {
        WhisperAudioSink sink = co_await std::move(start);
        co_return [count, sink](const AudioBuffer& buffer) {
            count->fed += buffer.frameLength();
            sink(buffer);
        };
    }
    std::unique_ptr<WhisperService> inner_;
    std::shared_ptr<FrameCount> count_;
};

// The generated model stands in for Whisper Base.
class GeneratedModel final : public ModelService {
public:
    std::optional<std::filesystem::path> installedURL(WhisperModel model) const override {
        if (model != WhisperModel::base) return std::nullopt;
        return std::filesystem::path(ONDINE_TINY_MODEL);
    }
    std::optional<ModelStore::SampleSelection> sampleSelection(WhisperModel) const override {
        return ModelStore::SampleSelection::selected(WhisperModel::base);
    }
    Task<std::filesystem::path> download(WhisperModel, Progress) override { return refused(); }
    Task<std::filesystem::path> importFile(std::filesystem::path, WhisperModel, Progress) override { return refused(); }

private:
    static Task<std::filesystem::path> refused() {
        throw ModelStoreError("Not in this test.");
        co_return std::filesystem::path();
    }
};

TEST_F(ListenTest, ALanguageSwitchMidSpeechLosesNoFrameAndContinuesTheLineTimes) {
    const auto talk = speech("Good morning everyone. Thank you for coming. Let us begin with the budget for next year, "
                             "and then we will talk about the new office.");
    server.use();
    LoopQueue queue;
    InMemoryPreferences settings;
    settings.setString(PreferenceKeys::spoken, "en");
    settings.setString(PreferenceKeys::target, "en");
    auto count = std::make_shared<FrameCount>();
    SessionServices services = SessionServices::system(queue, settings);
    services.capture = std::make_unique<CountedCapture>(std::move(services.capture), count);
    services.whisper = std::make_unique<CountedWhisper>(std::move(services.whisper), count);
    services.models = std::make_unique<GeneratedModel>();
    services.savedVoices = std::make_unique<SavedVoices>(settings, folder.path() / "voices");
    std::unique_ptr<ChildProcess> player;
    std::vector<CaptionLine> lines;
    bool switched = false;
    {
        CaptionModel controller(queue, settings, std::move(services));
        std::vector<Subscription> subscriptions;
        subscriptions.push_back(controller.phase().subscribe([&](CapturePhase phase) {
            if (phase != CapturePhase::running) return;
            if (!player) {
                player = server.play(talk, "espeak", "Talk");
                // Mid-speech: the subtitles change to Spanish.
                queue.postAfter(3s, [&] { controller.chooseTarget(CaptionLanguage::spanish); });
            } else if (!switched) {
                switched = true;
                queue.postAfter(6s, [&] { controller.toggleCapture(); });
            }
        }));
        subscriptions.push_back(controller.phase().subscribe([&](CapturePhase phase) {
            if (phase == CapturePhase::idle && switched && !controller.isSwitchingLanguages().value()) queue.quit();
        }));
        const auto limit = queue.postAfter(120s, [&] { queue.quit(); });
        queue.post([&] { controller.toggleCapture(); });
        queue.run();
        lines = controller.ledger().lines();
        subscriptions.clear();
    }
    queue.post([&] { queue.quit(); });
    queue.run();
    ASSERT_TRUE(switched);
    EXPECT_GT(count->captured.load(), 0u);
    EXPECT_EQ(count->fed.load(), count->captured.load());
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].startMilliseconds, lines[i].startMilliseconds);
}

}  // namespace
}  // namespace ondine
