// The application end to end with real parts: a private audio server, speech
// from espeak-ng, the generated whisper model and the real engines, driven
// from the main window. Captions arrive as cards and the transcript saved from
// the window matches them.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <fstream>
#include <sstream>

#include "PanelFixture.h"
#include "capture/PrivatePulseServer.h"
#include "ledger/TranscriptFormat.h"
#include "session/LanguageSwitchRun.h"

namespace ondine {
namespace {

using testing::ChildProcess;
using testing::PrivatePulseServer;
using testing::processFor;
using testing::processUntil;

// Reads the file in binary mode so the saved transcript is compared byte for byte with the
// renderer's output; a file that cannot be opened gives an empty string, which fails the
// comparison instead of throwing.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ApplicationComponentTest, CaptionsSpeechFromTheWindowAndSavesTheTranscriptItShows) {
    PrivatePulseServer server;
    // The private server is made current before anything that opens audio is built below.
    server.use();
    TemporaryFolder folder;
    const auto talk = folder.path() / "talk.wav";
    // espeak-ng writes the three sentences to a WAV file; a non-zero exit ends the test, since
    // there would be nothing to play.
    ASSERT_EQ(ChildProcess({"espeak-ng", "-w", talk.string(),
                            "Good morning everyone. Thank you for coming today. We will talk about the garden."},
                           {})
                  .wait(),
              0);

    QtMainQueue queue;
    InMemoryPreferences settings;
    settings.setString(PreferenceKeys::spoken, "en");
    settings.setString(PreferenceKeys::target, "en");
    settings.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    SessionServices services = SessionServices::system(queue, settings);
    // The model source has to be replaced before `services` is moved into the controller, because
    // after the move `services` no longer holds them.
    services.models = std::make_unique<testing::GeneratedModel>(ONDINE_TINY_MODEL);
    services.savedVoices = std::make_unique<SavedVoices>(settings, folder.path() / "voices");
    // Copied out here for the same reason: `services` is moved from a few lines below.
    auto listApplications = services.capturableApplications;
    AppearanceSettings appearance(settings, false);
    QQmlEngine engine;
    registerQmlTypes(engine, Paths::current().resourcesFolder);
    {
        // The controller, window model and QML objects live in this inner block, so they are
        // destroyed while the queue, engine and settings declared above are still alive.
        SessionController model(queue, settings, std::move(services));
        MainWindowModel window(model, queue, appearance, listApplications);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        std::unique_ptr<QObject> created(component.createWithInitialProperties(
            {{QStringLiteral("window"), QVariant::fromValue(&window)},
             {QStringLiteral("appearance"), QVariant::fromValue(&appearance)}}));
        auto* shown = qobject_cast<QQuickWindow*>(created.get());
        ASSERT_NE(shown, nullptr);
        // Clicking before the window is exposed and Start is enabled would hit a window or button
        // that cannot react yet.
        ASSERT_TRUE(processUntil([&] { return shown->isExposed() && window.startEnabled(); }, 10000));

        // Start from the window, with the pointer.
        auto* start = shown->findChild<QQuickItem*>(QStringLiteral("startButton"));
        ASSERT_NE(start, nullptr);
        // A real mouse click at a point inside the button, mapped to scene coordinates, so the
        // press goes through QML rather than straight to the model.
        QTest::mouseClick(shown, Qt::LeftButton, {}, start->mapToScene(QPointF(20, 10)).toPoint());
        ASSERT_TRUE(processUntil([&] { return model.phase().value() == CapturePhase::running; }, 60000));
        // Playback starts only after the run is in the running phase, so the speech is not missed;
        // wait() returns the player's exit code.
        auto player = server.play(talk, "espeak", "Talk");
        ASSERT_EQ(player->wait(), 0);
        ASSERT_TRUE(processUntil([&] { return window.transcript()->count() > 0; }, 60000));
        // The extra 1.5 s after the first card lets the later sentences become captions too.
        processFor(1500);

        auto* stop = shown->findChild<QQuickItem*>(QStringLiteral("stopButton"));
        ASSERT_NE(stop, nullptr);
        QTest::mouseClick(shown, Qt::LeftButton, {}, stop->mapToScene(QPointF(15, 10)).toPoint());
        ASSERT_TRUE(processUntil([&] { return model.phase().value() == CapturePhase::idle; }, 120000));

        // Every line is a card.
        const std::vector<CaptionLine> lines = model.ledger().lines();
        ASSERT_FALSE(lines.empty());
        // There is one card per ledger line, and each card's original text is checked against its
        // line in the same order.
        EXPECT_EQ(static_cast<std::size_t>(window.transcript()->count()), lines.size());
        for (int row = 0; row < window.transcript()->count(); ++row) {
            EXPECT_EQ(window.transcript()->data(window.transcript()->index(row), TranscriptModel::OriginalRole).toString(),
                      QString::fromStdString(lines[static_cast<std::size_t>(row)].original));
        }

        // Saved as subtitles the way the save dialog does.
        const auto saved = folder.path() / "Ondine transcript.srt";
        window.exportTranscript(QStringLiteral("srt"), QUrl::fromLocalFile(QString::fromStdString(saved.string())));
        EXPECT_TRUE(window.exportError().isEmpty()) << window.exportError().toStdString();
        // The export must equal what `render` produces for the same ledger lines in SRT.
        EXPECT_EQ(contents(saved), render(TranscriptFormat::srt, lines, false));
    }
    // The controller's last tasks see their cancellation before the queue goes.
    processFor(100);
}

}  // namespace
}  // namespace ondine
