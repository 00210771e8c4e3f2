// Ondine, the desktop application: one main window over one controller, and
// the floating captions panel.

#include <QGuiApplication>
#include <cstdio>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "AppearanceSettings.h"
#include "CaptionSharing.h"
#include "DesktopMotionSetting.h"
#include "DisplayPlatform.h"
#include "MainWindowFrame.h"
#include "MainWindowModel.h"
#include "Motion.h"
#include "OverlayController.h"
#include "QmlTypes.h"
#include "QtMainQueue.h"
#include "platform/JsonFilePreferences.h"
#include "platform/Paths.h"
#include "serve/CaptionServer.h"
#include "session/SessionController.h"

int main(int argc, char** argv) {
    using namespace ondine;
    choosePlatform();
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
    DesktopMotionSetting desktopMotion;
    AppearanceSettings appearance(defaults, desktopMotion.reducesMotion());
    QObject::connect(&desktopMotion, &DesktopMotionSetting::changed, &appearance,
                     [&] { appearance.setSystemReducesMotion(desktopMotion.reducesMotion()); });
    CaptionSharing sharing(model, queue, defaults, CaptionServer::kDefaultPort);
    appearance.setSharing(&sharing);

    QQmlApplicationEngine engine;
    registerQmlTypes(engine, paths.resourcesFolder);
    Motion::follow(engine, appearance);
    OverlayController overlay(engine, queue, defaults, appearance);
    overlay.follow(model);
    MainWindowModel window(model, queue, appearance, std::move(listApplications));
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &window, [&](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) window.applicationActivated();
    });
    engine.setInitialProperties({{QStringLiteral("window"), QVariant::fromValue(&window)},
                                 {QStringLiteral("appearance"), QVariant::fromValue(&appearance)}});
    engine.load(viewUrl(QStringLiteral("MainWindow")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* mainWindow = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    MainWindowFrame frame(*mainWindow, queue, defaults);
    // A new floating panel keeps clear of the Start and Stop row.
    overlay.setKeepClear([mainWindow]() -> std::optional<Rect> {
        auto* row = mainWindow->findChild<QQuickItem*>(QStringLiteral("captureControls"));
        if (!row || !mainWindow->isVisible()) return std::nullopt;
        const QPointF topLeft = row->mapToGlobal(QPointF(0, 0));
        return Rect{topLeft.x(), topLeft.y(), row->width(), row->height()};
    });
    // For the start-up benchmark: say when the first frame is on screen, then quit.
    if (qEnvironmentVariableIsSet("ONDINE_QUIT_AFTER_FIRST_FRAME")) {
        QObject::connect(mainWindow, &QQuickWindow::frameSwapped, &application, [] {
            std::fputs("first frame\n", stdout);
            std::fflush(stdout);
            QCoreApplication::quit();
        }, Qt::SingleShotConnection);
    }
    // Closing the main window quits; the controller, going away, ends a run
    // at once and the panel closes with its owner.
    return QGuiApplication::exec();
}
