// Saved voices end to end with real parts: espeak-ng speech played on a
// private audio server, the generated whisper model, the real voice library
// on the generated speaker network. Captions of a run carry evidence, a voice
// is remembered from them through the window's saved voices dialog, and
// forgetting it takes it out of the saved voices file again.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "PanelFixture.h"
#include "capture/PrivatePulseServer.h"
#include "platform/Sha256.h"
#include "session/LanguageSwitchRun.h"
#include "whisper/engine/WhisperEngine.h"

namespace ondine {
namespace {

using testing::ChildProcess;
using testing::PrivatePulseServer;
using testing::processFor;
using testing::processUntil;

// The file's text, lower-cased so identifiers compare in any letter case.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string lowered = text.str();
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// Whisper with speaker identification from the given installation.
class VoicedWhisper final : public WhisperService {
public:
    VoicedWhisper(MainQueue& queue, SpeakerIdentification::Installation voices)
        : engine_(queue, WhisperEngineServices::system(std::move(voices))) {}
    Task<WhisperAudioSink> start(WhisperRunOptions options, WhisperRunCallbacks callbacks) override {
        return engine_.start(std::move(options), std::move(callbacks));
    }
    Task<bool> finish(std::function<void(int)> onProgress) override { return engine_.finish(std::move(onProgress)); }
    void stop(bool preservingModels) override { engine_.stop(preservingModels); }

private:
    WhisperEngine engine_;
};

TEST(SavedVoicesComponentTest, AVoiceRememberedFromARunIsSavedAndForgottenInTheFile) {
    PrivatePulseServer server;
    server.use();
    TemporaryFolder folder;
    const auto talk = folder.path() / "talk.wav";
    ASSERT_EQ(ChildProcess({"espeak-ng", "-v", "en-us", "-m", "-w", talk.string(),
                            "<speak>The quick brown fox jumps over the lazy dog while the children watch from the "
                            "window.<break time=\"1500ms\"/>Tomorrow we will travel to the mountains and spend a quiet "
                            "week by the lake.<break time=\"1500ms\"/>Please bring warm clothes, good boots and a "
                            "small bag of snacks for the long walk.</speak>"},
                           {})
                  .wait(),
              0);
    const std::filesystem::path network = std::filesystem::path(ONDINE_SPEAKER_MODEL_DIR) / "speaker-192.onnx";
    const auto digest = Sha256::hexOfFile(network);
    ASSERT_TRUE(digest);

    QtMainQueue queue;
    InMemoryPreferences settings;
    settings.setString(PreferenceKeys::spoken, "en");
    settings.setString(PreferenceKeys::target, "en");
    settings.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    settings.setBool(PreferenceKeys::identifyVoices, true);
    SessionServices services = SessionServices::system(queue, settings);
    services.models = std::make_unique<testing::GeneratedModel>(ONDINE_TINY_MODEL);
    // The generated network stands in for the speaker model, and its own
    // digest for the expected one, so the run makes evidence.
    services.whisper = std::make_unique<VoicedWhisper>(
        queue, SpeakerIdentification::Installation{ONDINE_VOICE_LIBRARY, network, *digest});
    services.speakerIdentificationAvailable = [] { return true; };
    const auto voicesFolder = folder.path() / "voices";
    services.savedVoices = std::make_unique<SavedVoices>(settings, voicesFolder);
    auto listApplications = services.capturableApplications;
    AppearanceSettings appearance(settings, false);
    {
        SessionController model(queue, settings, std::move(services));
        MainWindowModel window(model, queue, appearance, listApplications);
        ASSERT_TRUE(processUntil([&] { return window.startEnabled(); }, 10000));
        window.toggleCapture();
        ASSERT_TRUE(processUntil([&] { return model.phase().value() == CapturePhase::running; }, 60000));
        auto player = server.play(talk, "espeak", "Talk");
        ASSERT_EQ(player->wait(), 0);
        processFor(1500);
        window.toggleCapture();  // stop, finishing the phrases
        ASSERT_TRUE(processUntil([&] { return model.phase().value() == CapturePhase::idle; }, 120000));

        // The captions with evidence are offered; one cluster's are selected.
        SavedVoicesModel& voices = *window.savedVoices();
        voices.open();
        voices.openCreate();
        const QVariantList candidates = voices.candidates();
        ASSERT_GE(candidates.size(), 2) << "captions with evidence: " << candidates.size();
        for (const QVariant& candidate : candidates) {
            const QVariantMap entry = candidate.toMap();
            if (entry.value(QStringLiteral("enabled")).toBool()) voices.setChecked(entry.value(QStringLiteral("id")).toString(), true);
        }
        voices.setName(QStringLiteral("Dee"));
        ASSERT_TRUE(voices.canSave()) << voices.secondsText().toStdString();
        voices.save();
        ASSERT_EQ(voices.sheet(), QString()) << voices.issue().toStdString();

        // In the list and in the file.
        ASSERT_EQ(voices.count(), 1);
        const QVariantMap saved = voices.profiles()[0].toMap();
        EXPECT_EQ(saved.value(QStringLiteral("name")).toString(), QStringLiteral("Dee"));
        const auto file = voicesFolder / "voices.json";
        const std::string id = saved.value(QStringLiteral("id")).toString().toLower().toStdString();
        EXPECT_NE(contents(file).find("\"dee\""), std::string::npos);
        EXPECT_NE(contents(file).find(id), std::string::npos);

        // Forgotten after the confirmation: gone from the list and the file.
        voices.askForget(saved.value(QStringLiteral("id")).toString());
        ASSERT_TRUE(voices.forgetPending());
        voices.confirmForget();
        EXPECT_EQ(voices.message(), QString());
        EXPECT_EQ(voices.count(), 0);
        EXPECT_EQ(contents(file).find("\"dee\""), std::string::npos);
        EXPECT_EQ(contents(file).find(id), std::string::npos);
    }
    // The controller's last tasks see their cancellation before the queue goes.
    processFor(100);
}

}  // namespace
}  // namespace ondine
