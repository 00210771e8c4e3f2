#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <vector>

#include "ledger/CaptionLedger.h"
#include "platform/Uuid.h"

namespace ondine {

// The conversation as a list for the transcript view: one row per caption
// line, history first, the current line last. A caption update changes only
// the rows it touched (usually the last one), never resets the list, however
// long the conversation: the newest rows are compared in full, older rows are
// taken as unchanged unless the participants changed, since only participant
// edits reach back that far. Views that edit an old line by hand (the speaker
// menu) call refreshAll() after the edit.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // The card's texts come from ui/BilingualLine.
    enum Role {
        LineIdRole = Qt::UserRole + 1,
        TimeRole,
        LabelsRole,
        OriginalRole,
        SpokenRole,
        SpokenPlaceholderRole,
        TranslationRole,
        TranslationPlaceholderRole,
        TranslationIssueRole,
        HighlightedRole,
        TracksSourceRole,       // the reading cat follows the spoken text
        TracksTranslationRole,  // or the translation
        SpeakerNameRole,
        SpeakerColorRole,
        HasSpeakerRole,
        SpeakerValueRole,  // read aloud: the name, or "Unassigned"
        LatestRole,
    };
    // Rows compared in full on every change.
    static constexpr std::size_t kComparedRows = 64;

    explicit TranscriptModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    // The ledger changed (it must stay alive and unchanged until the next call).
    void update(const CaptionLedger& ledger);
    // Every row may have changed.
    Q_INVOKABLE void refreshAll();
    // The "Cat tracker" setting: whether the latest card follows a lane.
    void setShowReadingCat(bool show);

    // "Copy caption" and "Copy translation" of a card: the spoken text, or
    // the translation as the card shows it, on the clipboard as plain text.
    // Nothing for a card without that text.
    Q_INVOKABLE void copyCaption(int row) const;
    Q_INVOKABLE void copyTranslation(int row) const;


signals:
    void countChanged();

private:
    void reset(const CaptionLedger& ledger);
    void keepTail();

    const CaptionLedger* ledger_ = nullptr;
    std::vector<Uuid> ids_;
    // Copies of the newest rows as last shown, and whether the last was current.
    std::vector<CaptionLine> tail_;
    bool lastWasCurrent_ = false;
    std::vector<ConversationParticipant> participants_;
    bool showReadingCat_ = true;
};

}  // namespace ondine
