/*
 * Exposes the controller's conversation participants to QML and routes the roster's edits back to
 * the ledger. Participants are read from the ledger on each call and handed over as maps keyed by
 * id strings; ids that do not parse or match are ignored. The pending rename, new name and removal
 * live in roster_, a ParticipantRoster. Every ledger change goes through edit, which calls the
 * edited_ hook and emits changed; the voice setting, phase, engine and ledger subscriptions emit
 * changed as well.
 */
#include "ParticipantsModel.h"

#include <QColor>
#include <QVariantMap>

#include "FloatingSubtitlesModel.h"

namespace ondine {

namespace {

// The size is passed explicitly, so the view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Text that does not parse gives nullopt, which callers treat as no participant or caption.
std::optional<Uuid> uuidOf(const QString& text) { return Uuid::parse(text.toStdString()); }

// These strings are what QML passes back to chooseSpeaker, which matches entries by comparing
// against this same mapping.
QString entryKind(CaptionSpeakerMenu::Entry::Kind kind) {
    using Kind = CaptionSpeakerMenu::Entry::Kind;
    switch (kind) {
    case Kind::note:
        return QStringLiteral("note");
    case Kind::participant:
        return QStringLiteral("participant");
    case Kind::separator:
        return QStringLiteral("separator");
    case Kind::wrongMatch:
        return QStringLiteral("wrongMatch");
    case Kind::unassign:
        return QStringLiteral("unassign");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace

ParticipantsModel::ParticipantsModel(SessionController& model, std::function<bool()> voicesAvailable,
                                     std::function<void()> edited, QObject* parent)
    : QObject(parent),
      model_(model),
      voicesAvailable_(voicesAvailable && voicesAvailable()),
      edited_(std::move(edited)) {
    // One handler for values of any type; it ignores the value.
    const auto changed = [this](const auto&) { emit this->changed(); };
    subscriptions_.push_back(model_.identifyVoices().subscribe(changed));
    subscriptions_.push_back(model_.phase().subscribe(changed));
    subscriptions_.push_back(model_.engine().subscribe(changed));
    subscriptions_.push_back(model_.ledgerChanges().subscribe([this](const CaptionLedger& ledger) {
        // A participant removed elsewhere (a cleared conversation) leaves the
        // roster's rename of it.
        if (roster_.editing) {
            bool present = false;
            // A linear scan of the ledger's participants for the id being renamed.
            for (const auto& p : ledger.participants()) present = present || p.id == *roster_.editing;
            if (!present) roster_.cancelRename();
        }
        emit this->changed();
    }));
}

bool ParticipantsModel::supportsAutomatic() const {
    // Both conditions: the whisper engine and voices available at construction.
    return model_.engine().value() == RecognitionBackend::whisper && voicesAvailable_;
}

QString ParticipantsModel::voicesTooltip() const { return qs(ParticipantsControl::voicesTooltip(supportsAutomatic())); }

QString ParticipantsModel::explanation() const { return qs(ParticipantRoster::explanation(supportsAutomatic())); }

QVariantList ParticipantsModel::participants() const {
    QVariantList list;
    for (const ConversationParticipant& p : model_.ledger().participants()) {
        list.append(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(p.id.toString())},
            {QStringLiteral("name"), QString::fromStdString(p.name)},
            {QStringLiteral("color"), onScreenColor(p.displayColor)},
            {QStringLiteral("colorIndex"), static_cast<int>(p.displayColor)},
            {QStringLiteral("colorName"), QString::fromStdString(colorDisplayName(p.displayColor))},
            {QStringLiteral("colorMenuName"), QString::fromStdString(ParticipantRoster::colorMenuName(p))},
            {QStringLiteral("shows"), p.showsInFloatingCaptions},
            {QStringLiteral("floatingName"), QString::fromStdString(ParticipantRoster::floatingName(p))},
            {QStringLiteral("floatingValue"), qs(ParticipantRoster::floatingValue(p))},
            {QStringLiteral("floatingTooltip"), qs(ParticipantRoster::floatingTooltip(p))},
            {QStringLiteral("renameName"), QString::fromStdString(ParticipantRoster::renameName(p))},
            {QStringLiteral("removeName"), QString::fromStdString(ParticipantRoster::removeName(p))},
        });
    }
    return list;
}

int ParticipantsModel::listHeight() const {
    // No height from the roster becomes 0.
    return ParticipantRoster::listHeight(model_.ledger().participants().size()).value_or(0);
}

QString ParticipantsModel::proposed() const { return QString::fromStdString(roster_.proposed); }

void ParticipantsModel::setProposed(const QString& text) {
    // Writing back the same text emits nothing, so a QML binding that echoes the value does not
    // loop.
    if (text.toStdString() == roster_.proposed) return;
    roster_.proposed = text.toStdString();
    emit changed();
}

QString ParticipantsModel::editing() const {
    return roster_.editing ? QString::fromStdString(roster_.editing->toString()) : QString();
}

QString ParticipantsModel::replacement() const { return QString::fromStdString(roster_.replacement); }

void ParticipantsModel::setReplacement(const QString& text) {
    if (text.toStdString() == roster_.replacement) return;
    roster_.replacement = text.toStdString();
    emit changed();
}

QString ParticipantsModel::removalTitle() const { return QString::fromStdString(roster_.removalTitle()); }

QStringList ParticipantsModel::colorNames() {
    QStringList names;
    // Same order as kAllParticipantColors, as in colors(): position i in either list is the
    // colorIndex changeColor accepts.
    for (ParticipantColor color : kAllParticipantColors) names.append(QString::fromStdString(colorDisplayName(color)));
    return names;
}

QVariantList ParticipantsModel::colors() {
    QVariantList list;
    for (ParticipantColor color : kAllParticipantColors) list.append(onScreenColor(color));
    return list;
}

void ParticipantsModel::setVoicesEnabled(bool on) {
    // Silently ignored while the setting cannot be toggled.
    if (canToggleVoices()) model_.setIdentifyVoices(on);
}

bool ParticipantsModel::add() {
    bool added = false;
    // Checked before editing, so a rejected add touches neither the ledger nor edited_ nor
    // changed; the result reports what roster_.add returned inside the edit.
    if (!roster_.canAdd(model_.ledger())) return false;
    edit([&](CaptionLedger& ledger) { added = roster_.add(ledger); });
    return added;
}

void ParticipantsModel::beginRename(const QString& id) {
    if (const ConversationParticipant* p = participant(id)) {
        roster_.beginRename(*p);
        emit changed();
    }
}

void ParticipantsModel::cancelRename() {
    roster_.cancelRename();
    emit changed();
}

bool ParticipantsModel::saveName() {
    bool saved = false;
    // Same pattern as add: rejected names never reach edit.
    if (!roster_.canSaveName(model_.ledger())) return false;
    edit([&](CaptionLedger& ledger) { saved = roster_.saveName(ledger); });
    return saved;
}

void ParticipantsModel::changeColor(const QString& id, int colorIndex) {
    const auto participant = uuidOf(id);
    // With N colours, indices 0 to N-1 are accepted; -1 or N return without an edit.
    if (!participant || colorIndex < 0 || colorIndex >= static_cast<int>(kAllParticipantColors.size())) return;
    const ParticipantColor color = kAllParticipantColors[static_cast<std::size_t>(colorIndex)];
    edit([&](CaptionLedger& ledger) { ledger.changeParticipantColor(*participant, color); });
}

void ParticipantsModel::toggleFloating(const QString& id) {
    const ConversationParticipant* p = participant(id);
    if (!p) return;
    // The id and the flipped flag are copied out first, so the edit does not read through p while
    // the ledger changes.
    const Uuid participantID = p->id;
    const bool shows = !p->showsInFloatingCaptions;
    edit([&](CaptionLedger& ledger) { ledger.setFloatingVisibility(participantID, shows); });
}

void ParticipantsModel::askRemoval(const QString& id) {
    if (const ConversationParticipant* p = participant(id)) {
        roster_.askRemoval(*p);
        emit changed();
    }
}

void ParticipantsModel::confirmRemoval() {
    // Without a pending removal there is nothing to confirm and nothing is edited.
    if (!roster_.removal) return;
    edit([&](CaptionLedger& ledger) { roster_.confirmRemoval(ledger); });
}

void ParticipantsModel::dismissRemoval() {
    if (!roster_.removal) return;
    roster_.dismissRemoval();
    emit changed();
}

void ParticipantsModel::resetRoster() {
    // Drops the proposed name, any rename and any pending removal at once.
    roster_ = ParticipantRoster{};
    emit changed();
}

QVariantList ParticipantsModel::menuEntries(const QString& line) const {
    QVariantList list;
    const auto id = uuidOf(line);
    // line is a caption's id; an unparsable or unknown one gives an empty menu.
    const auto caption = id ? model_.ledger().caption(*id) : std::nullopt;
    if (!caption) return list;
    for (const auto& entry : CaptionSpeakerMenu::entries(*caption, model_.ledger().participants())) {
        list.append(QVariantMap{{QStringLiteral("kind"), entryKind(entry.kind)},
                                {QStringLiteral("title"), QString::fromStdString(entry.title)},
                                {QStringLiteral("participant"),
                                 entry.participant ? QString::fromStdString(entry.participant->toString()) : QString()},
                                {QStringLiteral("checked"), entry.checked}});
    }
    return list;
}

void ParticipantsModel::chooseSpeaker(const QString& line, const QString& kind, const QString& participant) {
    const auto id = uuidOf(line);
    const auto caption = id ? model_.ledger().caption(*id) : std::nullopt;
    if (!caption) return;
    // An empty participant matches only entries that carry none.
    const auto chosen = participant.isEmpty() ? std::nullopt : uuidOf(participant);
    // The entries are rebuilt from the current ledger and the first with the same kind and
    // participant is applied; a choice that no longer matches does nothing.
    for (const auto& entry : CaptionSpeakerMenu::entries(*caption, model_.ledger().participants())) {
        if (entryKind(entry.kind) != kind || entry.participant != chosen) continue;
        edit([&](CaptionLedger& ledger) { CaptionSpeakerMenu::choose(entry, *id, ledger); });
        return;
    }
}

const ConversationParticipant* ParticipantsModel::participant(const QString& id) const {
    const auto uuid = uuidOf(id);
    if (!uuid) return nullptr;
    // A linear search; unparsable or unknown ids give nullptr.
    for (const ConversationParticipant& p : model_.ledger().participants()) {
        if (p.id == *uuid) return &p;
    }
    return nullptr;
}

void ParticipantsModel::edit(const std::function<void(CaptionLedger&)>& change) {
    // The ledger is edited first, then the edited_ hook runs, then QML is told.
    model_.editLedger(change);
    if (edited_) edited_();
    emit changed();
}

}  // namespace ondine
