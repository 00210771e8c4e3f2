// Ondine, the desktop application: one main window over one controller, and
// the floating captions panel.

#include <QGuiApplication>
#include <cstdio>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "AppearanceSettings.h"
#include "CaptionSharing.h"
#include "MainWindowModel.h"
#include "OverlayController.h"
#include "QmlTypes.h"
#include "QtMainQueue.h"
#include "platform/JsonFilePreferences.h"
#include "platform/Paths.h"
#include "serve/CaptionServer.h"
#include "session/SessionController.h"

int main(int argc, char** argv) {
    using namespace ondine;
    // Native Wayland gives applications no way to keep a window above the
    // others, which the floating captions need; XWayland does. A platform the
    // user chose is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland") {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Ondine"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ONDINE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("ondine"));
    const Paths& paths = Paths::current();
    QGuiApplication::setWindowIcon(QIcon(QString::fromStdString((paths.resourcesFolder / "icons" / "ondine.svg").string())));

    QtMainQueue queue;
    JsonFilePreferences defaults;
    SessionServices services = SessionServices::system(queue, defaults);
    // The window lists the running applications the same way the controller does.
    auto listApplications = services.capturableApplications;
    SessionController model(queue, defaults, std::move(services));
    AppearanceSettings appearance(defaults, AppearanceSettings::desktopReducesMotion());
    CaptionSharing sharing(model, queue, defaults, CaptionServer::kDefaultPort);
    appearance.setSharing(&sharing);

    QQmlApplicationEngine engine;
    registerQmlTypes(engine, paths.resourcesFolder);
    OverlayController overlay(engine, queue, defaults, appearance);
    overlay.follow(model);
    MainWindowModel window(model, queue, appearance, std::move(listApplications));
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &window, [&](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) window.applicationActivated();
    });
    engine.setInitialProperties({{QStringLiteral("window"), QVariant::fromValue(&window)},
                                 {QStringLiteral("appearance"), QVariant::fromValue(&appearance)}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    // For the start-up benchmark: say when the first frame is on screen, then quit.
    if (qEnvironmentVariableIsSet("ONDINE_QUIT_AFTER_FIRST_FRAME")) {
        auto* shown = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QObject::connect(shown, &QQuickWindow::frameSwapped, &application, [] {
            std::fputs("first frame\n", stdout);
            std::fflush(stdout);
            QCoreApplication::quit();
        }, Qt::SingleShotConnection);
    }
    // Closing the main window quits; the controller, going away, ends a run
    // at once and the panel closes with its owner.
    return QGuiApplication::exec();
}
