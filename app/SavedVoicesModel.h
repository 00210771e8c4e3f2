#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include "platform/Subscription.h"
#include "session/SessionController.h"
#include "ui/SavedVoicesViews.h"

namespace ondine {

// The saved voices dialog and its two sheets (SavedVoicesView.qml,
// VoiceSampleSelection.qml, VoiceProfileEditor.qml) over the controller's
// saved voices store. The rules are ui/SavedVoicesViews'; every change goes
// through the store, whose sentences are shown as they are.
class SavedVoicesModel final : public QObject {
    Q_OBJECT
    // --- The list --------------------------------------------------------------
    Q_PROPERTY(bool matching READ matching NOTIFY changed)
    // One map a voice: id, name, color, addSampleEnabled, editHelp, forgetHelp.
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool rememberEnabled READ rememberEnabled NOTIFY changed)
    Q_PROPERTY(bool forgetPending READ forgetPending NOTIFY changed)
    Q_PROPERTY(QString forgetTitle READ forgetTitle NOTIFY changed)
    // --- The open sheet: "", "create", "add" or "edit" -----------------------
    Q_PROPERTY(QString sheet READ sheet NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    // Candidates as {id, text, detail, checked, enabled}.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(QString secondsText READ secondsText NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    // The name and colour fields and the orange line of the open sheet.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int colorIndex READ colorIndex WRITE setColorIndex NOTIFY changed)
    Q_PROPERTY(QString issue READ issue NOTIFY changed)
    // The colour picker's entries, in the order of colorIndex.
    Q_PROPERTY(QStringList colorNames READ colorNames CONSTANT)

public:
    // `edited` runs after a change that may rename or unassign speakers of any line.
    SavedVoicesModel(SessionController& model, std::function<void()> edited, QObject* parent = nullptr);

    bool matching() const;
    QVariantList profiles() const;
    int count() const;
    QString message() const;
    bool rememberEnabled() const;
    bool forgetPending() const { return list_.removal.has_value(); }
    QString forgetTitle() const;
    QString sheet() const;
    QString heading() const;
    QString saveTitle() const;
    QVariantList candidates() const;
    QString secondsText() const;
    bool canSave() const;
    QString name() const;
    void setName(const QString& name);
    int colorIndex() const;
    void setColorIndex(int index);
    QString issue() const;
    static QStringList colorNames();

    // The dialog opens: changes made elsewhere are picked up.
    Q_INVOKABLE void open();
    Q_INVOKABLE void setMatching(bool on);
    Q_INVOKABLE void openCreate();
    Q_INVOKABLE void openAdd(const QString& voice);
    Q_INVOKABLE void openEdit(const QString& voice);
    Q_INVOKABLE void closeSheet();
    Q_INVOKABLE void setChecked(const QString& line, bool on);
    // The open sheet's save button; closes the sheet on success.
    Q_INVOKABLE void save();
    Q_INVOKABLE void askForget(const QString& voice);
    Q_INVOKABLE void confirmForget();
    Q_INVOKABLE void dismissForget();

signals:
    void changed();

private:
    SavedVoices& store() const { return model_.savedVoices(); }
    std::optional<SavedVoiceProfile> profile(const QString& id) const;
    std::vector<VoiceSampleSelection::Candidate> currentCandidates() const;
    void editLedger(const std::function<void(CaptionLedger&)>& change);

    SessionController& model_;
    std::function<void()> edited_;
    SavedVoicesList list_;
    std::optional<VoiceSampleSelection> selection_;
    std::optional<VoiceProfileEditor> editor_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace ondine
