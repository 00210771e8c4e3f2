#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

#include "AppearanceSettings.h"
#include "LanguagePickerModel.h"
#include "ParticipantsModel.h"
#include "SavedVoicesModel.h"
#include "SummaryModel.h"
#include "TranscriptModel.h"
#include "capture/CapturableApplication.h"
#include "platform/MainQueue.h"
#include "platform/Subscription.h"
#include "platform/Task.h"
#include "session/SessionController.h"
#include "ui/CaptureControls.h"
#include "ui/ConversationView.h"

namespace ondine {

// What the main window (MainWindow.qml, ConversationView.qml) shows and does,
// over the controller: its state and the rules of the window's controls
// (ui/CaptureControls, ui/ConversationView) as properties, its operations as
// invokable methods. Every controller change re-evaluates the window's
// bindings through one signal; conversation changes go to the transcript
// list, and through a second signal only when the window's texts depend on them.
class MainWindowModel final : public QObject {
    Q_OBJECT
    // --- Header and model settings ---------------------------------------
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool modelsEnabled READ modelsEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool settingsEnabled READ settingsEnabled NOTIFY stateChanged)
    Q_PROPERTY(QStringList engines READ engines NOTIFY stateChanged)
    Q_PROPERTY(int engineIndex READ engineIndex NOTIFY stateChanged)
    Q_PROPERTY(bool usesWhisper READ usesWhisper NOTIFY stateChanged)
    Q_PROPERTY(QStringList whisperModels READ whisperModels CONSTANT)
    Q_PROPERTY(int whisperModelIndex READ whisperModelIndex NOTIFY stateChanged)
    Q_PROPERTY(QString whisperModelTitle READ whisperModelTitle NOTIFY stateChanged)
    Q_PROPERTY(QString modelState READ modelState NOTIFY stateChanged)
    Q_PROPERTY(bool isModelReady READ isModelReady NOTIFY stateChanged)
    Q_PROPERTY(bool isDownloadingModel READ isDownloadingModel NOTIFY stateChanged)
    Q_PROPERTY(int downloadPercent READ downloadPercent NOTIFY stateChanged)
    // --- Capture controls ----------------------------------------------------
    Q_PROPERTY(QString audioText READ audioText NOTIFY stateChanged)
    Q_PROPERTY(QString audioTooltip READ audioTooltip NOTIFY stateChanged)
    Q_PROPERTY(QVariantList applications READ applications NOTIFY applicationsChanged)
    Q_PROPERTY(QString audioSource READ audioSource NOTIFY stateChanged)
    Q_PROPERTY(QString fromText READ fromText NOTIFY stateChanged)
    Q_PROPERTY(QString toText READ toText NOTIFY stateChanged)
    Q_PROPERTY(QString fromTooltip READ fromTooltip NOTIFY stateChanged)
    Q_PROPERTY(QString toTooltip READ toTooltip NOTIFY stateChanged)
    Q_PROPERTY(bool languagesEnabled READ languagesEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool swapEnabled READ swapEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString swapTooltip READ swapTooltip NOTIFY stateChanged)
    Q_PROPERTY(QStringList modes READ modes CONSTANT)
    Q_PROPERTY(int modeIndex READ modeIndex NOTIFY stateChanged)
    Q_PROPERTY(QString modeText READ modeText NOTIFY stateChanged)
    Q_PROPERTY(QString modeTooltip READ modeTooltip NOTIFY stateChanged)
    Q_PROPERTY(bool modeEnabled READ modeEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool discordOnlySelected READ discordOnlySelected NOTIFY stateChanged)
    Q_PROPERTY(bool trySampleVisible READ trySampleVisible NOTIFY stateChanged)
    Q_PROPERTY(bool trySampleEnabled READ trySampleEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool trySampleMenuEnabled READ trySampleMenuEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString stopTitle READ stopTitle NOTIFY stateChanged)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool idle READ idle NOTIFY stateChanged)
    Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY stateChanged)
    Q_PROPERTY(bool captionsActionEnabled READ captionsActionEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool statusHighlighted READ statusHighlighted NOTIFY stateChanged)
    Q_PROPERTY(QString engineDescription READ engineDescription NOTIFY stateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY stateChanged)
    Q_PROPERTY(QString translationNotice READ translationNotice NOTIFY stateChanged)
    // --- Conversation ---------------------------------------------------------
    Q_PROPERTY(QString languagePair READ languagePair NOTIFY stateChanged)
    Q_PROPERTY(bool summaryEnabled READ summaryEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool floatingOn READ floatingOn NOTIFY stateChanged)
    Q_PROPERTY(QString floatingValue READ floatingValue NOTIFY stateChanged)
    // "transcript", "setUpWhisper", "chooseLanguages" or "waitingForCaption".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
    Q_PROPERTY(QString emptyCaptionStatus READ emptyCaptionStatus NOTIFY stateChanged)
    Q_PROPERTY(bool identifyVoices READ identifyVoices NOTIFY stateChanged)
    Q_PROPERTY(TranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(LanguagePickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(ParticipantsModel* participants READ participants CONSTANT)
    Q_PROPERTY(SavedVoicesModel* savedVoices READ savedVoices CONSTANT)
    // The open summary sheet's content; none while it is closed.
    Q_PROPERTY(SummaryModel* summary READ summary NOTIFY summaryChanged)
    // The last export's failure, empty while there is none.
    Q_PROPERTY(QString exportError READ exportError NOTIFY exportErrorChanged)

public:
    using ApplicationList = std::function<Task<std::vector<CapturableApplication>>()>;

    // `listApplications` finds the running applications whose audio can be
    // captured (off the main thread).
    MainWindowModel(SessionController& model, MainQueue& queue, AppearanceSettings& appearance,
                    ApplicationList listApplications, QObject* parent = nullptr);
    ~MainWindowModel() override;

    QString version() const;
    bool modelsEnabled() const { return controls_.modelsButtonEnabled(); }
    bool settingsEnabled() const { return controls_.settingsEnabled(); }
    QStringList engines() const;
    int engineIndex() const;
    bool usesWhisper() const { return model_.engine().value() == RecognitionBackend::whisper; }
    QStringList whisperModels() const;
    int whisperModelIndex() const;
    QString whisperModelTitle() const;
    QString modelState() const;
    bool isModelReady() const { return model_.isModelReady().value(); }
    bool isDownloadingModel() const { return model_.isDownloadingModel().value(); }
    int downloadPercent() const;
    QString audioText() const;
    QString audioTooltip() const;
    QVariantList applications() const;
    QString audioSource() const;
    QString fromText() const;
    QString toText() const;
    QString fromTooltip() const;
    QString toTooltip() const;
    bool languagesEnabled() const { return model_.canChangeLanguages(); }
    bool swapEnabled() const { return controls_.swapEnabled(); }
    QString swapTooltip() const;
    QStringList modes() const;
    int modeIndex() const;
    QString modeText() const;
    QString modeTooltip() const;
    bool modeEnabled() const { return controls_.modeEnabled(); }
    bool discordOnlySelected() const { return controls_.discordOnlySelected(); }
    bool trySampleVisible() const { return controls_.trySampleVisible(); }
    bool trySampleEnabled() const { return controls_.trySampleEnabled(); }
    bool trySampleMenuEnabled() const { return controls_.trySampleMenuEnabled(); }
    bool startEnabled() const { return controls_.startEnabled(); }
    QString stopTitle() const;
    bool stopEnabled() const { return controls_.stopEnabled(); }
    bool idle() const { return model_.phase().value() == CapturePhase::idle; }
    QString actionTitle() const;
    bool captionsActionEnabled() const { return controls_.captionsMenuActionEnabled(); }
    QString statusText() const;
    bool statusHighlighted() const { return controls_.statusBarHighlighted(); }
    QString engineDescription() const;
    QString notice() const;
    QString translationNotice() const;
    QString languagePair() const;
    bool summaryEnabled() const { return conversation_.summaryEnabled(); }
    bool saveEnabled() const { return conversation_.saveTranscriptEnabled(); }
    bool clearEnabled() const { return conversation_.clearEnabled(); }
    bool floatingOn() const { return model_.showOverlay().value(); }
    QString floatingValue() const;
    QString body() const;
    QString emptyCaptionStatus() const;
    bool identifyVoices() const { return model_.identifyVoices().value(); }
    TranscriptModel* transcript() { return &transcript_; }
    LanguagePickerModel* picker() { return &picker_; }
    ParticipantsModel* participants() { return &participants_; }
    SavedVoicesModel* savedVoices() { return &savedVoices_; }
    QString exportError() const { return exportError_; }
    SummaryModel* summary() const { return summary_; }

    // --- Operations -------------------------------------------------------------
    Q_INVOKABLE void toggleCapture();
    // Ctrl+Return: Start between runs, the stop button otherwise.
    Q_INVOKABLE void returnShortcut();
    Q_INVOKABLE void trySample();
    Q_INVOKABLE void chooseEngine(int index);
    Q_INVOKABLE void chooseWhisperModel(int index);
    Q_INVOKABLE void chooseMode(int index);
    Q_INVOKABLE void downloadModel();
    Q_INVOKABLE void importModel(const QUrl& file);
    Q_INVOKABLE void cancelModelDownload();
    Q_INVOKABLE void chooseSystemAudio();
    Q_INVOKABLE void chooseMicrophone();
    Q_INVOKABLE void chooseApplication(const QString& identifier);
    Q_INVOKABLE void refreshApplications();
    Q_INVOKABLE void discordOnly();
    // The swap button: swaps, or opens the "From" picker to choose what to swap from.
    Q_INVOKABLE void swap();
    Q_INVOKABLE void setFloatingCaptions(bool shown);
    Q_INVOKABLE void toggleFloatingCaptions();
    Q_INVOKABLE void clearConversation();
    // "Summary": a sheet for a snapshot of the conversation as it is now.
    Q_INVOKABLE void openSummary();
    Q_INVOKABLE void closeSummary();
    // Saves the conversation to `file` in a format: "text", "srt",
    // "bilingualText" or "bilingualSubtitles". A failure sets exportError.
    Q_INVOKABLE void exportTranscript(const QString& format, const QUrl& file);
    Q_INVOKABLE void dismissExportError();
    // The name a save dialog proposes for a format.
    Q_INVOKABLE QString proposedExportName(const QString& format) const;
    // The window is closing: a run ends at once, without finishing its phrases.
    Q_INVOKABLE void windowClosing();
    // The application became active: the list of applications may be stale.
    void applicationActivated();

signals:
    void stateChanged();
    void applicationsChanged();
    void exportErrorChanged();
    void summaryChanged();
    // The swap button asks the window to open the "From" picker in swap mode.
    void swapSourceRequested();

private:
    void refresh();
    void ledgerChanged(const CaptionLedger& ledger);
    // A fresh list of the running applications arrived.
    void showApplications(std::vector<CapturableApplication> running);

    SessionController& model_;
    MainQueue& queue_;
    AppearanceSettings& appearance_;
    ApplicationList listApplications_;
    std::vector<CapturableApplication> applications_;
    TaskHandle listing_;
    CaptureControls controls_;
    ConversationView conversation_;
    TranscriptModel transcript_;
    LanguagePickerModel picker_;
    ParticipantsModel participants_;
    SavedVoicesModel savedVoices_;
    QString exportError_;
    SummaryModel* summary_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace ondine
