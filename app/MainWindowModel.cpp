/*
 * Backs the main window's QML with properties and operations over the session controller. The
 * constructor subscribes to the controller's observable values; most of them call refresh, which
 * copies the current state into controls_ and conversation_, refreshes the language picker and
 * emits stateChanged. Getters derive texts from those two snapshots or read the controller
 * directly. Ledger changes update the transcript and refresh only when the conversation's
 * emptiness or current line changes. Application lists come from a cancellable task whose result
 * replaces applications_ and refreshes.
 */
#include "MainWindowModel.h"

#include <QVariantMap>

#include <algorithm>

#include "ledger/TranscriptFormat.h"
#include "voices/SpeakerIdentification.h"

namespace ondine {

namespace {

// Builds from UTF-8 with an explicit length, so the view need not end in a NUL.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Maps the format names the view uses; an unknown name yields nullopt, and both callers then do
// nothing or return an empty name.
std::optional<TranscriptFormat> formatNamed(const QString& name) {
    if (name == QStringLiteral("text")) return TranscriptFormat::plainText;
    if (name == QStringLiteral("srt")) return TranscriptFormat::srt;
    if (name == QStringLiteral("bilingualText")) return TranscriptFormat::bilingualText;
    if (name == QStringLiteral("bilingualSubtitles")) return TranscriptFormat::bilingualSRT;
    return std::nullopt;
}

// Listing the applications waits for the audio server off the main queue.
Task<void> listInto(MainWindowModel::ApplicationList list, std::function<void(std::vector<CapturableApplication>)> done) {
    // A failed listing becomes an empty list instead of propagating, so the view then shows no
    // applications.
    auto listed = co_await attempt(list());
    done(listed.succeeded() ? listed.value() : std::vector<CapturableApplication>{});
}

}  // namespace

// participants_ and savedVoices_ get callbacks that rebuild every transcript card when names or
// voices change.
MainWindowModel::MainWindowModel(SessionController& model, MainQueue& queue, AppearanceSettings& appearance,
                                 ApplicationList listApplications, QObject* parent)
    : QObject(parent),
      model_(model),
      queue_(queue),
      appearance_(appearance),
      listApplications_(std::move(listApplications)),
      picker_(model),
      participants_(model, [] { return SpeakerIdentification::available(); }, [this] { transcript_.refreshAll(); }),
      savedVoices_(model, [this] { transcript_.refreshAll(); }) {
    // The value is ignored: refresh re-reads everything from the controller.
    const auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(model_.source().subscribe([this](AudioSource) {
        refresh();
        // The list of applications follows the source.
        refreshApplications();
    }));
    subscriptions_.push_back(model_.applicationID().subscribe(changed));
    subscriptions_.push_back(model_.spoken().subscribe(changed));
    subscriptions_.push_back(model_.target().subscribe(changed));
    subscriptions_.push_back(model_.autoDetect().subscribe(changed));
    subscriptions_.push_back(model_.engine().subscribe(changed));
    subscriptions_.push_back(model_.whisperSize().subscribe(changed));
    subscriptions_.push_back(model_.performanceMode().subscribe(changed));
    subscriptions_.push_back(model_.identifyVoices().subscribe(changed));
    subscriptions_.push_back(model_.showOverlay().subscribe(changed));
    subscriptions_.push_back(model_.phase().subscribe(changed));
    subscriptions_.push_back(model_.sampleSelection().subscribe(changed));
    subscriptions_.push_back(model_.notice().subscribe(changed));
    subscriptions_.push_back(model_.translationNotice().subscribe(changed));
    subscriptions_.push_back(model_.isModelReady().subscribe(changed));
    subscriptions_.push_back(model_.isDownloadingModel().subscribe(changed));
    subscriptions_.push_back(model_.modelState().subscribe(changed));
    subscriptions_.push_back(model_.transferProgress().subscribe(changed));
    subscriptions_.push_back(model_.nativeTargets().subscribe(changed));
    subscriptions_.push_back(model_.reverseTargets().subscribe(changed));
    subscriptions_.push_back(model_.systemSourceLocales().subscribe(changed));
    subscriptions_.push_back(model_.isSwitchingLanguages().subscribe(changed));
    subscriptions_.push_back(model_.canDiscard().subscribe(changed));
    subscriptions_.push_back(model_.pendingPhrases().subscribe(changed));
    // Ledger changes bypass refresh and go to ledgerChanged, which refreshes only when needed.
    subscriptions_.push_back(
        model_.ledgerChanges().subscribe([this](const CaptionLedger& ledger) { ledgerChanged(ledger); }));
    // Seeds the reading cat from the current setting; the connection below keeps it in step.
    transcript_.setShowReadingCat(appearance_.showCat());
    connect(&appearance_, &AppearanceSettings::showCatChanged, this,
            [this] { transcript_.setShowReadingCat(appearance_.showCat()); });
    // Fills the transcript and state at once, so the view has content before the first
    // notification.
    transcript_.update(model_.ledger());
    refresh();
}

// Cancels a listing still running, since its callback captures this.
MainWindowModel::~MainWindowModel() { listing_.cancel(); }

void MainWindowModel::refresh() {
    // Rows are taken once and feed both hasCurrentLine and hasLines.
    const CaptionRows rows = model_.ledger().rows();
    controls_.phase = model_.phase().value();
    controls_.isDownloadingModel = model_.isDownloadingModel().value();
    controls_.isModelReady = model_.isModelReady().value();
    controls_.engine = model_.engine().value();
    controls_.source = model_.source().value();
    controls_.applicationID = model_.applicationID().value();
    // The applications are rebuilt as id and name pairs from the latest listing.
    controls_.applications.clear();
    for (const auto& app : applications_) controls_.applications.push_back({app.id, app.name});
    controls_.canDiscard = model_.canDiscard().value();
    controls_.isSwitchingLanguages = model_.isSwitchingLanguages().value();
    controls_.canChangeLanguages = model_.canChangeLanguages();
    controls_.canSwapLanguages = model_.canSwapLanguages();
    controls_.autoDetectActive = model_.autoDetectActive();
    controls_.hasCurrentLine = rows.current != nullptr;
    // The sample status stays empty unless a sample is showing and one is selected.
    controls_.sampleStatus.reset();
    if (model_.showingSample() && model_.sampleSelection().value()) {
        controls_.sampleStatus = model_.sampleSelection().value()->status();
    }
    controls_.stopStatus = model_.stopStatus();
    controls_.whisperModelTitle = std::string(model_.whisperSize().value().title());
    controls_.performanceMode = std::string(model_.performanceMode().value().rawValue());

    // conversation_ copies fields of controls_ set just above, so the controls block must come
    // first.
    conversation_.phase = controls_.phase;
    conversation_.engine = controls_.engine;
    conversation_.isModelReady = controls_.isModelReady;
    conversation_.hasLines = !rows.empty();
    conversation_.spoken = model_.spoken().value();
    conversation_.target = model_.target().value();
    conversation_.autoDetectActive = controls_.autoDetectActive;
    conversation_.activeSampleTarget = model_.activeSampleTarget();
    conversation_.showOverlay = model_.showOverlay().value();
    // Keeps an open picker in step with the languages.
    picker_.refresh();
    emit stateChanged();
}

void MainWindowModel::ledgerChanged(const CaptionLedger& ledger) {
    transcript_.update(ledger);
    const CaptionRows rows = ledger.rows();
    // Only a conversation becoming empty or not, or gaining or losing its
    // current line, changes the window's texts; the cards follow the list.
    if (conversation_.hasLines != !rows.empty() || controls_.hasCurrentLine != (rows.current != nullptr)) refresh();
}

QString MainWindowModel::version() const { return QStringLiteral(ONDINE_VERSION); }

QStringList MainWindowModel::engines() const {
    QStringList names;
    // Names follow the controller's order; engineIndex and chooseEngine use the same order, so
    // indices map back.
    for (RecognitionBackend engine : model_.availableEngines()) names << qs(rawValue(engine));
    return names;
}

int MainWindowModel::engineIndex() const {
    const auto engines = model_.availableEngines();
    const auto found = std::find(engines.begin(), engines.end(), model_.engine().value());
    // -1 when the current engine is not among the available ones.
    return found == engines.end() ? -1 : static_cast<int>(found - engines.begin());
}

QStringList MainWindowModel::whisperModels() const {
    QStringList titles;
    for (WhisperModel model : SessionController::whisperSizes()) titles << qs(model.title());
    return titles;
}

int MainWindowModel::whisperModelIndex() const {
    const auto models = SessionController::whisperSizes();
    const auto found = std::find(models.begin(), models.end(), model_.whisperSize().value());
    return found == models.end() ? -1 : static_cast<int>(found - models.begin());
}

QString MainWindowModel::whisperModelTitle() const { return qs(model_.whisperSize().value().title()); }

QString MainWindowModel::modelState() const { return QString::fromStdString(model_.modelState().value().value_or("")); }

int MainWindowModel::downloadPercent() const {
    // The progress is a fraction truncated to a percent: 0.5 gives 50, 0.999 gives 99, no progress
    // gives 0.
    return static_cast<int>(model_.transferProgress().value().value_or(0) * 100);
}

QString MainWindowModel::audioText() const { return QString::fromStdString(controls_.audioText()); }

QString MainWindowModel::audioTooltip() const {
    return QString::fromStdString(CaptureControls::fieldTooltip(CaptureControls::kAudioTitle, controls_.audioText()));
}

// Each entry is a map with "identifier" and "name" keys for the view.
QVariantList MainWindowModel::applications() const {
    QVariantList list;
    for (const auto& app : applications_) {
        list.push_back(QVariantMap{{QStringLiteral("identifier"), QString::fromStdString(app.id)},
                                   {QStringLiteral("name"), QString::fromStdString(app.name)}});
    }
    return list;
}

QString MainWindowModel::audioSource() const { return qs(rawValue(model_.source().value())); }

QString MainWindowModel::fromText() const {
    return QString::fromStdString(
        LanguagePicker::fieldValue(LanguageDirection::source, model_.spoken().value(), model_.autoDetectActive()));
}

QString MainWindowModel::toText() const {
    return QString::fromStdString(LanguagePicker::fieldValue(LanguageDirection::target, model_.target().value(), false));
}

QString MainWindowModel::fromTooltip() const {
    // The tooltip's title is the direction's raw name; the value is the field's text.
    return QString::fromStdString(CaptureControls::fieldTooltip(rawValue(LanguageDirection::source), fromText().toStdString()));
}

QString MainWindowModel::toTooltip() const {
    return QString::fromStdString(CaptureControls::fieldTooltip(rawValue(LanguageDirection::target), toText().toStdString()));
}

QString MainWindowModel::swapTooltip() const { return QString::fromStdString(controls_.swapTooltip()); }

QStringList MainWindowModel::modes() const {
    QStringList names;
    // Modes follow allCases order, which modeIndex and chooseMode also use.
    for (auto mode : CaptionPerformanceMode::allCases) names << qs(CaptionPerformanceMode(mode).rawValue());
    return names;
}

int MainWindowModel::modeIndex() const {
    const auto& all = CaptionPerformanceMode::allCases;
    const auto found = std::find_if(all.begin(), all.end(), [&](auto mode) {
        return CaptionPerformanceMode(mode) == model_.performanceMode().value();
    });
    return found == all.end() ? -1 : static_cast<int>(found - all.begin());
}

QString MainWindowModel::modeText() const { return QString::fromStdString(controls_.modeText()); }

QString MainWindowModel::modeTooltip() const {
    return QString::fromStdString(CaptureControls::fieldTooltip(CaptureControls::kModeTitle, controls_.modeText()));
}

QString MainWindowModel::stopTitle() const { return QString::fromStdString(controls_.stopTitle()); }

QString MainWindowModel::actionTitle() const { return QString::fromStdString(model_.actionTitle()); }

QString MainWindowModel::statusText() const { return QString::fromStdString(controls_.statusText()); }

QString MainWindowModel::engineDescription() const { return QString::fromStdString(controls_.engineDescription()); }

QString MainWindowModel::notice() const { return QString::fromStdString(model_.notice().value().value_or("")); }

QString MainWindowModel::translationNotice() const {
    const auto& notice = model_.translationNotice().value();
    // Hidden when absent or equal to the general notice, so one message is not shown twice.
    if (!notice || notice == model_.notice().value()) return {};
    return QString::fromStdString(*notice);
}

QString MainWindowModel::languagePair() const { return QString::fromStdString(conversation_.languagePair()); }

QString MainWindowModel::floatingValue() const { return QString::fromStdString(conversation_.floatingCaptionsValue()); }

QString MainWindowModel::body() const {
    switch (conversation_.body()) {
    case ConversationView::Body::transcript:
        return QStringLiteral("transcript");
    case ConversationView::Body::setUpWhisper:
        return QStringLiteral("setUpWhisper");
    case ConversationView::Body::chooseLanguages:
        return QStringLiteral("chooseLanguages");
    case ConversationView::Body::waitingForCaption:
        return QStringLiteral("waitingForCaption");
    }
    // Reached only for a value outside the enum's cases.
    return {};
}

QString MainWindowModel::emptyCaptionStatus() const { return QString::fromStdString(model_.emptyCaptionStatus()); }

// --- Operations ---------------------------------------------------------------

void MainWindowModel::toggleCapture() { model_.toggleCapture(); }

void MainWindowModel::returnShortcut() {
    // The Return key toggles capture only when the controls allow it.
    if (controls_.returnShortcutEnabled()) model_.toggleCapture();
}

void MainWindowModel::trySample() { model_.trySample(); }

void MainWindowModel::chooseEngine(int index) {
    const auto engines = model_.availableEngines();
    // An index outside the list is ignored; the same holds for the model and mode choosers.
    if (index >= 0 && static_cast<std::size_t>(index) < engines.size()) model_.setEngine(engines[static_cast<std::size_t>(index)]);
}

void MainWindowModel::chooseWhisperModel(int index) {
    const auto models = SessionController::whisperSizes();
    if (index >= 0 && static_cast<std::size_t>(index) < models.size()) model_.setWhisperSize(models[static_cast<std::size_t>(index)]);
}

void MainWindowModel::chooseMode(int index) {
    const auto& all = CaptionPerformanceMode::allCases;
    if (index >= 0 && static_cast<std::size_t>(index) < all.size())
        model_.setPerformanceMode(CaptionPerformanceMode(all[static_cast<std::size_t>(index)]));
}

void MainWindowModel::downloadModel() { model_.downloadModel(); }

void MainWindowModel::importModel(const QUrl& file) {
    // Only local files are imported; other URLs are ignored.
    if (file.isLocalFile()) model_.importModel(file.toLocalFile().toStdString());
}

void MainWindowModel::cancelModelDownload() { model_.cancelModelDownload(); }

void MainWindowModel::chooseSystemAudio() { model_.setSource(AudioSource::system); }

void MainWindowModel::chooseMicrophone() { model_.setSource(AudioSource::microphone); }

void MainWindowModel::chooseApplication(const QString& identifier) {
    // The ID is set before the source, so the source switches to application with the chosen ID
    // already in place.
    model_.setApplicationID(identifier.toStdString());
    model_.setSource(AudioSource::application);
}

void MainWindowModel::showApplications(std::vector<CapturableApplication> running) {
    applications_ = std::move(running);
    emit applicationsChanged();
    refresh();
}

void MainWindowModel::refreshApplications() {
    // Without a lister there is nothing to list.
    if (!listApplications_) return;
    // Cancelling first keeps an older, slower listing from overwriting a newer result.
    listing_.cancel();
    listing_ = spawn(listInto(listApplications_, [this](std::vector<CapturableApplication> running) {
        showApplications(std::move(running));
    }));
}

void MainWindowModel::discordOnly() {
    const auto choose = [this](const CaptureControls::AudioChoice& choice) {
        // The application ID is changed only when the choice carries one.
        if (choice.applicationID) model_.setApplicationID(*choice.applicationID);
        model_.setSource(choice.source);
    };
    // Selected, it goes back to system audio; otherwise the choice is made on
    // a fresh list of the applications.
    if (!listApplications_ || controls_.discordOnlySelected()) {
        choose(controls_.discordOnlyChoice(controls_.applications));
        return;
    }
    listing_.cancel();
    // choose runs after showApplications, whose refresh has rebuilt controls_.applications from
    // the fresh list.
    listing_ = spawn(listInto(listApplications_, [this, choose](std::vector<CapturableApplication> running) {
        showApplications(std::move(running));
        choose(controls_.discordOnlyChoice(controls_.applications));
    }));
}

void MainWindowModel::swap() {
    // controls_ decides whether the button swaps, asks for a swap source, or does nothing.
    switch (controls_.swapAction()) {
    case CaptureControls::SwapAction::none:
        return;
    case CaptureControls::SwapAction::swap:
        model_.swapLanguages();
        return;
    case CaptureControls::SwapAction::chooseSwapSource:
        // Opens the source picker in swap mode and asks the view to show it.
        picker_.open(QStringLiteral("From"), true);
        emit swapSourceRequested();
        return;
    }
}

void MainWindowModel::setFloatingCaptions(bool shown) { model_.setFloatingCaptions(shown); }

// conversation_ works out whether this click shows or hides the captions.
void MainWindowModel::toggleFloatingCaptions() { model_.setFloatingCaptions(conversation_.floatingCaptionsRequest()); }

void MainWindowModel::clearConversation() { model_.clearTranscript(); }

void MainWindowModel::openSummary() {
    // Closing first keeps a single summary; the new one gets the ledger's lines as they are now.
    closeSummary();
    summary_ = new SummaryModel(queue_, model_.ledger().lines(), this);
    emit summaryChanged();
}

void MainWindowModel::closeSummary() {
    if (!summary_) return;
    // The sheet may still be closing with the model bound.
    summary_->deleteLater();
    summary_ = nullptr;
    emit summaryChanged();
}

void MainWindowModel::exportTranscript(const QString& format, const QUrl& file) {
    const auto chosen = formatNamed(format);
    if (!chosen || !file.isLocalFile()) return;
    const std::vector<CaptionLine> lines = model_.ledger().lines();
    const auto failure = saveTranscript(*chosen, lines, model_.identifyVoices().value(), file.toLocalFile().toStdString());
    // Success clears any earlier error; a failure stores its message for the view.
    exportError_ = failure ? QString::fromStdString(*failure) : QString();
    emit exportErrorChanged();
}

void MainWindowModel::dismissExportError() {
    exportError_.clear();
    emit exportErrorChanged();
}

QString MainWindowModel::proposedExportName(const QString& format) const {
    const auto chosen = formatNamed(format);
    // An unknown format gives an empty name.
    return chosen ? QString::fromStdString(proposedFileName(*chosen)) : QString();
}

void MainWindowModel::windowClosing() { model_.stop(false); }

void MainWindowModel::applicationActivated() {
    // Re-lists applications on activation only while the settings can be changed, so newly started
    // ones appear.
    if (controls_.settingsEnabled()) refreshApplications();
}

}  // namespace ondine
