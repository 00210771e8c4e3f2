#include "QmlTypes.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

#include "FloatingLaneModel.h"
#include "FloatingSubtitlesModel.h"
#include "MainWindowModel.h"
#include "ConversationBackdrop.h"
#include "LanguagePickerModel.h"
#include "ParticipantsModel.h"
#include "SavedVoicesModel.h"
#include "SummaryModel.h"
#include "TranscriptModel.h"
#include "AppearanceSettings.h"
#include "CaptionSharing.h"
#include "ReadingCatMarkerItem.h"
#include "TrackedCaptionItem.h"

namespace ondine {

void registerQmlTypes(QQmlEngine& engine, const std::filesystem::path& resourcesFolder) {
    static const bool registered = [] {
        constexpr const char* uri = "Ondine";
        qmlRegisterType<TrackedCaptionItem>(uri, 1, 0, "TrackedCaptionText");
        qmlRegisterType<ReadingCatMarkerItem>(uri, 1, 0, "ReadingCatMarker");
        qmlRegisterUncreatableType<FloatingLaneModel>(uri, 1, 0, "FloatingLaneModel", "Made by the floating panel");
        qmlRegisterUncreatableType<FloatingSubtitlesModel>(uri, 1, 0, "FloatingSubtitlesModel",
                                                           "Made by the floating panel's owner");
        qmlRegisterUncreatableType<MainWindowModel>(uri, 1, 0, "MainWindowModel", "Made by the application");
        qmlRegisterUncreatableType<AppearanceSettings>(uri, 1, 0, "AppearanceSettings", "Made by the application");
        qmlRegisterUncreatableType<CaptionSharing>(uri, 1, 0, "CaptionSharing", "Made by the application");
        qmlRegisterType<ConversationBackdrop>(uri, 1, 0, "ConversationBackdrop");
        qmlRegisterUncreatableType<TranscriptModel>(uri, 1, 0, "TranscriptModel", "Made by the main window");
        qmlRegisterUncreatableType<LanguagePickerModel>(uri, 1, 0, "LanguagePickerModel", "Made by the main window");
        qmlRegisterUncreatableType<SummaryModel>(uri, 1, 0, "SummaryModel", "Made by the main window");
        qmlRegisterUncreatableType<ParticipantsModel>(uri, 1, 0, "ParticipantsModel", "Made by the main window");
        qmlRegisterUncreatableType<SavedVoicesModel>(uri, 1, 0, "SavedVoicesModel", "Made by the main window");
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/Ink.qml")), uri, 1, 0, "Ink");
        qmlRegisterModule(uri, 1, 0);
        return true;
    }();
    (void)registered;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QString folder = QUrl::fromLocalFile(QString::fromStdString(resourcesFolder.string())).toString();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    engine.rootContext()->setContextProperty(QStringLiteral("ondineResources"), folder);
}

}  // namespace ondine
