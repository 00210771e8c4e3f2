#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <vector>

#include "platform/Subscription.h"
#include "session/SessionController.h"
#include "ui/ParticipantViews.h"

namespace ondine {

// The conversation header's participants control, its roster and the
// cards' speaker menus (ParticipantsControl.qml, ParticipantRoster.qml,
// the menu in BilingualLine.qml), over the controller's ledger. The rules
// are ui/ParticipantViews'; every change is one ledger operation made through
// the controller, so the cards and the floating captions follow at once.
class ParticipantsModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool voicesEnabled READ voicesEnabled NOTIFY changed)
    Q_PROPERTY(bool canToggleVoices READ canToggleVoices NOTIFY changed)
    Q_PROPERTY(QString voicesTooltip READ voicesTooltip NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    // One map a participant, in ledger order: id, name, color, colorName,
    // colorMenuName, floatingName, floatingValue, floatingTooltip, shows,
    // renameName, removeName.
    Q_PROPERTY(QVariantList participants READ participants NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // 0 without participants, when no list is shown.
    Q_PROPERTY(int listHeight READ listHeight NOTIFY changed)
    Q_PROPERTY(QString proposed READ proposed WRITE setProposed NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    // The id of the row being renamed, empty while none is.
    Q_PROPERTY(QString editing READ editing NOTIFY changed)
    Q_PROPERTY(QString replacement READ replacement WRITE setReplacement NOTIFY changed)
    Q_PROPERTY(bool canSaveName READ canSaveName NOTIFY changed)
    Q_PROPERTY(bool removalPending READ removalPending NOTIFY changed)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY changed)
    Q_PROPERTY(QStringList colorNames READ colorNames CONSTANT)
    Q_PROPERTY(QVariantList colors READ colors CONSTANT)

public:
    // `voicesAvailable`: whether speaker identification is installed.
    // `edited` runs after every change made here (the transcript refreshes
    // every card, since a hand edit may reach any line).
    ParticipantsModel(SessionController& model, std::function<bool()> voicesAvailable, std::function<void()> edited,
                      QObject* parent = nullptr);

    bool voicesEnabled() const { return model_.identifyVoices().value(); }
    bool canToggleVoices() const { return model_.phase().value() == CapturePhase::idle; }
    bool supportsAutomatic() const;
    QString voicesTooltip() const;
    QString explanation() const;
    QVariantList participants() const;
    int count() const { return static_cast<int>(model_.ledger().participants().size()); }
    int listHeight() const;
    QString proposed() const;
    void setProposed(const QString& text);
    bool canAdd() const { return roster_.canAdd(model_.ledger()); }
    QString editing() const;
    QString replacement() const;
    void setReplacement(const QString& text);
    bool canSaveName() const { return roster_.canSaveName(model_.ledger()); }
    bool removalPending() const { return roster_.removal.has_value(); }
    QString removalTitle() const;
    static QStringList colorNames();
    static QVariantList colors();

    // --- Roster -------------------------------------------------------------
    Q_INVOKABLE void setVoicesEnabled(bool on);
    // "Add" or Return in the name field; whether the name was added.
    Q_INVOKABLE bool add();
    Q_INVOKABLE void beginRename(const QString& participant);
    Q_INVOKABLE void cancelRename();
    // "Save name" or Return while renaming; whether it was renamed.
    Q_INVOKABLE bool saveName();
    Q_INVOKABLE void changeColor(const QString& participant, int colorIndex);
    Q_INVOKABLE void toggleFloating(const QString& participant);
    Q_INVOKABLE void askRemoval(const QString& participant);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void dismissRemoval();
    // The roster opens afresh: its fields start empty.
    Q_INVOKABLE void resetRoster();

    // --- Speaker menu of one card -------------------------------------------
    // Entries as {kind: "note"|"participant"|"separator"|"wrongMatch"|"unassign",
    // title, participant (its id, for a participant entry), checked}.
    Q_INVOKABLE QVariantList menuEntries(const QString& line) const;
    // Carries out the entry of that kind (and participant) on the line as it
    // is now: a run may have changed the entries while the menu was open.
    Q_INVOKABLE void chooseSpeaker(const QString& line, const QString& kind, const QString& participant = {});

signals:
    void changed();

private:
    const ConversationParticipant* participant(const QString& id) const;
    // One ledger change through the controller, then the views follow.
    void edit(const std::function<void(CaptionLedger&)>& change);

    SessionController& model_;
    bool voicesAvailable_;
    std::function<void()> edited_;
    ParticipantRoster roster_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace ondine
