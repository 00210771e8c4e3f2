/*
 * Exposes the saved voice profiles to QML, with at most one sheet open through these methods:
 * selection_ for creating a profile or adding samples, or editor_ for editing one. Any change to
 * the sources it subscribes to becomes the single changed signal. Operations that touch the ledger
 * go through editLedger, so the controller applies them, edited_ runs, and changed follows. list_
 * holds the forget confirmation and the file message.
 */
#include "SavedVoicesModel.h"

#include <QVariantMap>

#include "FloatingSubtitlesModel.h"
#include "ui/ParticipantViews.h"

namespace ondine {

namespace {

// Copies with an explicit length, so the view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

SavedVoicesModel::SavedVoicesModel(SessionController& model, std::function<void()> edited, QObject* parent)
    : QObject(parent), model_(model), edited_(std::move(edited)) {
    // The value is ignored: QML re-reads every property on changed.
    const auto changed = [this](const auto&) { emit this->changed(); };
    subscriptions_.push_back(store().profiles().subscribe(changed));
    subscriptions_.push_back(store().matching().subscribe(changed));
    subscriptions_.push_back(store().evidence().subscribe(changed));
    subscriptions_.push_back(store().fileError().subscribe(changed));
    // Candidates are drawn from ledger rows, so ledger changes must refresh them too.
    subscriptions_.push_back(model_.ledgerChanges().subscribe(changed));
}

bool SavedVoicesModel::matching() const { return store().matching().value(); }

QVariantList SavedVoicesModel::profiles() const {
    QVariantList list;
    for (const SavedVoiceProfile& voice : store().profiles().value()) {
        list.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(voice.id.toString())},
                                {QStringLiteral("name"), QString::fromStdString(voice.name)},
                                {QStringLiteral("color"), onScreenColor(voice.color)},
                                {QStringLiteral("addSampleEnabled"), SavedVoicesList::addSampleEnabled(voice)},
                                {QStringLiteral("editHelp"), QString::fromStdString(SavedVoicesList::editHelp(voice))},
                                {QStringLiteral("forgetHelp"),
                                 QString::fromStdString(SavedVoicesList::forgetHelp(voice))}});
    }
    return list;
}

int SavedVoicesModel::count() const { return static_cast<int>(store().profiles().value().size()); }

QString SavedVoicesModel::message() const {
    return QString::fromStdString(list_.message(store().fileError().value()).value_or(std::string()));
}

bool SavedVoicesModel::rememberEnabled() const {
    return SavedVoicesList::rememberEnabled(store().profiles().value().size());
}

QString SavedVoicesModel::forgetTitle() const { return QString::fromStdString(list_.forgetTitle()); }

QString SavedVoicesModel::sheet() const {
    // The editor is checked first; an empty string means no sheet is open.
    if (editor_) return QStringLiteral("edit");
    if (selection_) return selection_->creating() ? QStringLiteral("create") : QStringLiteral("add");
    return {};
}

QString SavedVoicesModel::heading() const {
    if (editor_) return qs(VoiceProfileEditor::kHeading);
    return selection_ ? QString::fromStdString(selection_->heading()) : QString();
}

QString SavedVoicesModel::saveTitle() const {
    if (editor_) return qs(VoiceProfileEditor::kSave);
    return selection_ ? qs(selection_->saveTitle()) : QString();
}

// Recomputed on every call from the current rows and evidence, so setChecked matches against the
// same list QML was shown.
std::vector<VoiceSampleSelection::Candidate> SavedVoicesModel::currentCandidates() const {
    return VoiceSampleSelection::candidates(model_.ledger().rows(), store().evidence().value());
}

QVariantList SavedVoicesModel::candidates() const {
    QVariantList list;
    if (!selection_) return list;
    for (const auto& candidate : currentCandidates()) {
        list.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(candidate.line.toString())},
                                {QStringLiteral("text"), QString::fromStdString(candidate.text)},
                                {QStringLiteral("detail"), QString::fromStdString(candidate.detail)},
                                {QStringLiteral("checked"), selection_->checked(candidate)},
                                {QStringLiteral("enabled"), selection_->selectable(candidate)}});
    }
    return list;
}

QString SavedVoicesModel::secondsText() const {
    if (!selection_) return {};
    // Counts only the seconds the store accepts for the selected lines.
    return QString::fromStdString(VoiceSampleSelection::secondsText(store().acceptedSeconds(selection_->selected)));
}

bool SavedVoicesModel::canSave() const {
    if (editor_) return true;  // the store words what is wrong with the fields
    // Without a sheet nothing can be saved.
    return selection_ && selection_->canSave(store().acceptedSeconds(selection_->selected));
}

QString SavedVoicesModel::name() const {
    if (editor_) return QString::fromStdString(editor_->name);
    return selection_ ? QString::fromStdString(selection_->name) : QString();
}

void SavedVoicesModel::setName(const QString& name) {
    // Writes go to the open sheet's field and are dropped while none is open. Writing back an
    // equal value emits nothing.
    std::string* field = editor_ ? &editor_->name : selection_ ? &selection_->name : nullptr;
    if (!field || *field == name.toStdString()) return;
    *field = name.toStdString();
    emit changed();
}

int SavedVoicesModel::colorIndex() const {
    if (editor_) return static_cast<int>(editor_->color);
    return selection_ ? static_cast<int>(selection_->color) : 0;
}

void SavedVoicesModel::setColorIndex(int index) {
    // The index follows kAllParticipantColors, the same order as colorNames(); out-of-range
    // indices are ignored.
    if (index < 0 || index >= static_cast<int>(kAllParticipantColors.size())) return;
    const ParticipantColor color = kAllParticipantColors[static_cast<std::size_t>(index)];
    ParticipantColor* field = editor_ ? &editor_->color : selection_ ? &selection_->color : nullptr;
    if (!field || *field == color) return;
    *field = color;
    emit changed();
}

QString SavedVoicesModel::issue() const {
    const std::optional<std::string>* issue = editor_ ? &editor_->issue : selection_ ? &selection_->issue : nullptr;
    // Empty without an open sheet or without an issue.
    return issue && *issue ? QString::fromStdString(**issue) : QString();
}

QStringList SavedVoicesModel::colorNames() {
    QStringList names;
    for (ParticipantColor color : kAllParticipantColors) names.append(QString::fromStdString(colorDisplayName(color)));
    return names;
}

void SavedVoicesModel::open() {
    // Opening starts with no sheet and no pending forget, then refreshes the store against the
    // ledger through editLedger.
    list_ = SavedVoicesList{};
    selection_.reset();
    editor_.reset();
    editLedger([&](CaptionLedger& ledger) { store().refresh(ledger); });
}

void SavedVoicesModel::setMatching(bool on) {
    // Skipping an unchanged value avoids a needless ledger edit and refresh.
    if (on == matching()) return;
    editLedger([&](CaptionLedger& ledger) { store().setMatching(on, ledger); });
}

void SavedVoicesModel::openCreate() {
    // Creating is offered only while rememberEnabled allows it for the current profile count.
    if (!rememberEnabled()) return;
    editor_.reset();
    selection_.emplace();
    emit changed();
}

void SavedVoicesModel::openAdd(const QString& id) {
    const auto voice = profile(id);
    // An unknown id or a profile that cannot take samples opens nothing.
    if (!voice || !SavedVoicesList::addSampleEnabled(*voice)) return;
    editor_.reset();
    selection_.emplace(*voice);
    emit changed();
}

void SavedVoicesModel::openEdit(const QString& id) {
    const auto voice = profile(id);
    if (!voice) return;
    selection_.reset();
    editor_.emplace(*voice);
    emit changed();
}

void SavedVoicesModel::closeSheet() {
    selection_.reset();
    editor_.reset();
    emit changed();
}

void SavedVoicesModel::setChecked(const QString& line, bool on) {
    if (!selection_) return;
    // An id that fails to parse matches no candidate, so nothing changes and nothing is emitted.
    const auto id = Uuid::parse(line.toStdString());
    for (const auto& candidate : currentCandidates()) {
        if (id && candidate.line == *id) {
            selection_->setChecked(candidate, on);
            emit changed();
            return;
        }
    }
}

void SavedVoicesModel::save() {
    // Editor saves go through editLedger, since they take the ledger; selection saves touch only
    // the store. The sheet closes only when saving succeeded, so a failed save keeps it open with
    // its issue, and changed is emitted either way.
    if (!canSave()) return;
    bool saved = false;
    if (editor_) {
        editLedger([&](CaptionLedger& ledger) { saved = editor_->save(store(), ledger); });
    } else if (selection_) {
        saved = selection_->save(store());
    }
    if (saved) {
        selection_.reset();
        editor_.reset();
    }
    emit changed();
}

void SavedVoicesModel::askForget(const QString& id) {
    // An unknown id leaves the list unchanged.
    if (const auto voice = profile(id)) {
        list_.askForget(*voice);
        emit changed();
    }
}

void SavedVoicesModel::confirmForget() {
    // Only a pending removal can be confirmed.
    if (!list_.removal) return;
    editLedger([&](CaptionLedger& ledger) { list_.confirmForget(store(), ledger); });
}

void SavedVoicesModel::dismissForget() {
    list_.dismissForget();
    emit changed();
}

// Finds the profile by its parsed id in the store's current list and returns a copy, or nothing
// when the id does not parse or is absent.
std::optional<SavedVoiceProfile> SavedVoicesModel::profile(const QString& id) const {
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid) return std::nullopt;
    for (const SavedVoiceProfile& voice : store().profiles().value()) {
        if (voice.id == *uuid) return voice;
    }
    return std::nullopt;
}

void SavedVoicesModel::editLedger(const std::function<void(CaptionLedger&)>& change) {
    // Order: the controller applies the change, then edited_ (when set) refreshes the transcript,
    // then changed.
    model_.editLedger(change);
    if (edited_) edited_();
    emit changed();
}

}  // namespace ondine
