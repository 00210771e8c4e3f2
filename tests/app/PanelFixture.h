#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdlib>
#include <functional>
#include <memory>

#include "AppearanceSettings.h"
#include "MainWindowModel.h"
#include "OverlayController.h"
#include "QmlTypes.h"
#include "QtMainQueue.h"
#include "platform/InMemoryPreferences.h"
#include "platform/Paths.h"
#include "platform/PreferenceKeys.h"
#include "platform/TemporaryFolder.h"
#include "session/SessionController.h"
#include "session/ScriptedServices.h"

namespace ondine::testing {

// Runs the Qt event loop (and with it the main queue) until `done` holds or
// `limit` has passed; whether it held.
inline bool processUntil(const std::function<bool()>& done, int limitMilliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMilliseconds) return false;
        // Sleep in the event loop until something happens or 5 ms pass,
        // rather than spinning: other tests share the cores.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline void processFor(int milliseconds) {
    processUntil([] { return false; }, milliseconds);
}

// The floating panel over a controller with scripted services, on the real
// Qt event loop. Settings go to an in-memory store.
class PanelFixture : public ::testing::Test {
protected:
    PanelFixture() { registerQmlTypes(engine, Paths::current().resourcesFolder); }
    ~PanelFixture() override {
        delete mainWindow;
        window.reset();
        overlay.reset();
        model.reset();
        // Closed panels are deleted by the event loop, which a test never returns to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes the controller (script `scripted` and `defaults` first) and lets
    // the panel follow its floating captions setting.
    SessionController& make() {
        model = std::make_unique<SessionController>(queue, defaults, std::move(scripted->services));
        overlay = std::make_unique<OverlayController>(engine, queue, defaults, appearance);
        overlay->follow(*model);
        processFor(20);
        return *model;
    }

    // Opens the main window over the controller made by make().
    QQuickWindow* openMainWindow() {
        window = std::make_unique<MainWindowModel>(*model, queue, appearance, [this] { return listApplications(); });
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        if (!component.isReady()) return nullptr;
        QObject* created = component.createWithInitialProperties(
            {{QStringLiteral("window"), QVariant::fromValue(window.get())},
             {QStringLiteral("appearance"), QVariant::fromValue(&appearance)}});
        mainWindow = qobject_cast<QQuickWindow*>(created);
        EXPECT_NE(mainWindow, nullptr);
        if (mainWindow) {
            EXPECT_TRUE(processUntil([&] { return mainWindow->isExposed(); }));
        }
        processFor(50);
        return mainWindow;
    }
    Task<std::vector<CapturableApplication>> listApplications() { co_return applications; }

    // An item of the main window by its objectName.
    template <class T = QQuickItem>
    T* find(const char* name) const {
        return mainWindow ? mainWindow->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    }

    void startRun() {
        model->toggleCapture();
        ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::running; }));
    }

    void caption(std::uint64_t clip, const std::string& text, bool isFinal = true) {
        scripted->whisper->callbacks.onCaption(clip, text, isFinal, false);
    }
    void english(std::uint64_t clip, const std::string& original, const std::string& text) {
        scripted->whisper->callbacks.onEnglish(clip, original, text);
    }

    QQuickWindow* panel() const { return overlay ? overlay->panel() : nullptr; }
    FloatingSubtitlesModel* view() const { return overlay ? overlay->view() : nullptr; }

    // Lets reveals, walks and the layout settle.
    void settle() { processFor(900); }

    // Saves what the panel shows over a desktop-like backdrop, so a person can
    // judge the translucent panel as it would look on a screen.
    // Saves what the main window shows.
    void windowScreenshot(const QString& name) {
        ASSERT_NE(mainWindow, nullptr);
        const QImage grabbed = mainWindow->grabWindow();
        ASSERT_FALSE(grabbed.isNull());
        if (const char* screenshots = std::getenv("ONDINE_SCREENSHOTS")) {
            QDir().mkpath(QString::fromUtf8(screenshots));
            EXPECT_TRUE(grabbed.save(QString::fromUtf8(screenshots) + QLatin1Char('/') + name + QStringLiteral(".png")));
        }
    }

    void screenshot(const QString& name) {
        const char* screenshots = std::getenv("ONDINE_SCREENSHOTS");
        ASSERT_NE(panel(), nullptr);
        const QImage grabbed = panel()->grabWindow();
        ASSERT_FALSE(grabbed.isNull());
        if (!screenshots) return;
        QDir().mkpath(QString::fromUtf8(screenshots));
        QImage scene(grabbed.width() + 80, grabbed.height() + 80, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&scene);
        QLinearGradient desktop(0, 0, scene.width(), scene.height());
        desktop.setColorAt(0, QColor(0x8a, 0x9b, 0xb0));
        desktop.setColorAt(1, QColor(0xc9, 0xb8, 0xa8));
        painter.fillRect(scene.rect(), desktop);
        // The offscreen platform has no alpha channel: clip to the panel's
        // rounded background the way a compositor shows the translucent window.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(40, 40, grabbed.width(), grabbed.height()), 15, 15);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(shape);
        painter.drawImage(40, 40, grabbed);
        painter.end();
        EXPECT_TRUE(scene.save(QString::fromUtf8(screenshots) + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    QtMainQueue queue;
    TemporaryFolder folder;
    InMemoryPreferences defaults;
    AppearanceSettings appearance{defaults, false};
    QQmlEngine engine;
    std::unique_ptr<ScriptedServices> scripted = std::make_unique<ScriptedServices>(queue, folder.path());
    std::unique_ptr<SessionController> model;
    std::unique_ptr<OverlayController> overlay;
    std::vector<CapturableApplication> applications;
    std::unique_ptr<MainWindowModel> window;
    QQuickWindow* mainWindow = nullptr;
};

}  // namespace ondine::testing
