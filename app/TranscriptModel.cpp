/*
 * Mirrors the ledger's rows as a list of row ids and turns each ledger change into the fewest row
 * removals, data changes and insertions. update resets the model for a different ledger, for a
 * switch between empty and non-empty, or when the old first line cannot be found. Otherwise it
 * removes lines dropped from the front, cuts off everything from the first id mismatch, diffs the
 * compared rows against tail_, and appends new rows. data reads the live ledger on every call, so
 * ids_ fix only the row count and identity, and the ledger must outlive the next update.
 */
#include "TranscriptModel.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

#include "FloatingSubtitlesModel.h"
#include "ui/BilingualLine.h"
#include "ui/ParticipantViews.h"

namespace ondine {

namespace {

// How far the first line may have moved when the oldest lines were dropped.
constexpr std::size_t kDroppedLinesSearched = 256;

}  // namespace

TranscriptModel::TranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: any valid parent index has no children.
int TranscriptModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!ledger_ || !index.isValid() || index.row() >= rowCount()) return {};
    const CaptionRows rows = ledger_->rows();
    // A second bounds check against the live rows, since the ledger may hold fewer rows than ids_
    // until the next update.
    if (static_cast<std::size_t>(index.row()) >= rows.size()) return {};
    const CaptionLine& line = rows[static_cast<std::size_t>(index.row())];
    // Only the final row counts as latest, and only while the ledger has a current line.
    const bool latest = rows.current && static_cast<std::size_t>(index.row()) + 1 == rows.size();
    switch (role) {
    case LineIdRole:
        return QString::fromStdString(line.id.toString());
    case OriginalRole:
        return QString::fromStdString(line.original);
    case TranslationIssueRole:
        return line.translationIssue ? QString::fromStdString(*line.translationIssue) : QString();
    case SpeakerNameRole:
        return line.speaker ? QString::fromStdString(line.speaker->name) : QString();
    case SpeakerColorRole:
        return onScreenColor(line.speaker ? line.speaker->displayColor : ParticipantColor::violet);
    case HasSpeakerRole:
        return line.speaker.has_value();
    case SpeakerValueRole:
        return QString::fromStdString(CaptionSpeakerMenu::accessibleValue(line));
    case LatestRole:
        return latest;
    default:
        break;
    }
    // Roles that need only the line have returned above; the card is built only for the remaining
    // roles, and the latest flag together with the reading-cat setting decides its tracker lane.
    const BilingualLine card(line, latest, showReadingCat_);
    switch (role) {
    case TimeRole:
        return QString::fromStdString(card.time);
    case LabelsRole:
        return QString::fromStdString(card.labels);
    case SpokenRole:
        return QString::fromStdString(card.spoken.text);
    case SpokenPlaceholderRole:
        return card.spoken.placeholder;
    case TranslationRole:
        return QString::fromStdString(card.translation.text);
    case TranslationPlaceholderRole:
        return card.translation.placeholder;
    case HighlightedRole:
        return card.translationHighlighted;
    case TracksSourceRole:
        return card.tracker == CaptionTrackerLane::source;
    case TracksTranslationRole:
        return card.tracker == CaptionTrackerLane::translation;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const {
    return {{LineIdRole, "lineId"},
            {TimeRole, "time"},
            {LabelsRole, "labels"},
            {OriginalRole, "original"},
            {SpokenRole, "spoken"},
            {SpokenPlaceholderRole, "spokenPlaceholder"},
            {TranslationRole, "translation"},
            {TranslationPlaceholderRole, "translationPlaceholder"},
            {TranslationIssueRole, "translationIssue"},
            {HighlightedRole, "highlighted"},
            {TracksSourceRole, "tracksSource"},
            {TracksTranslationRole, "tracksTranslation"},
            {SpeakerNameRole, "speakerName"},
            {SpeakerColorRole, "speakerColor"},
            {HasSpeakerRole, "hasSpeaker"},
            {SpeakerValueRole, "speakerValue"},
            {LatestRole, "latest"}};
}

void TranscriptModel::reset(const CaptionLedger& ledger) {
    beginResetModel();
    ledger_ = &ledger;
    const CaptionRows rows = ledger.rows();
    ids_.clear();
    ids_.reserve(rows.size());
    for (const CaptionLine& line : rows) ids_.push_back(line.id);
    endResetModel();
    // keepTail runs after the reset so that the next diff starts from this ledger's tail.
    keepTail();
    participants_ = ledger.participants();
    emit countChanged();
}

void TranscriptModel::keepTail() {
    const CaptionRows rows = ledger_->rows();
    // Copies the last kComparedRows lines: with 100 rows that is rows 36 to 99; with fewer than 64
    // rows, all of them.
    const std::size_t first = rows.size() - std::min(rows.size(), kComparedRows);
    tail_.clear();
    for (std::size_t i = first; i < rows.size(); ++i) tail_.push_back(rows[i]);
    // Recorded so a row that stops being current can be detected as changed.
    lastWasCurrent_ = rows.current != nullptr;
}

void TranscriptModel::update(const CaptionLedger& ledger) {
    const CaptionRows rows = ledger.rows();
    if (ledger_ != &ledger) {
        reset(ledger);
        return;
    }
    // With either side empty there is nothing to align; only a switch between empty and non-empty
    // needs a reset.
    if (rows.empty() || ids_.empty()) {
        if (rows.empty() != ids_.empty()) reset(ledger);
        return;
    }
    const std::size_t oldCount = ids_.size();

    // The oldest lines dropped from the front of the history.
    const std::size_t searched = std::min(ids_.size(), kDroppedLinesSearched);
    // Looks up the new first row among the first kDroppedLinesSearched old ids; its position is
    // the number of lines dropped. Example: the new first row is old index 2, so rows 0 and 1 are
    // removed.
    const auto front = std::find(ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(searched), rows[0].id);
    // Not found within that window, the rows are treated as unrelated and the whole list is reset.
    if (front == ids_.begin() + static_cast<std::ptrdiff_t>(searched)) {
        reset(ledger);  // a new conversation
        return;
    }
    const std::size_t dropped = static_cast<std::size_t>(front - ids_.begin());
    // Computed before the removal, so it is an index in the old numbering.
    const std::size_t tailStart = oldCount - tail_.size();  // first old row with a copy
    if (dropped > 0) {
        beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
        ids_.erase(ids_.begin(), front);
        endRemoveRows();
    }

    // Rows keep their identities up to the first one that differs; from there
    // the old rows go and the new ones come.
    const std::size_t compareFrom = tailStart > dropped ? tailStart - dropped : 0;
    std::size_t same = compareFrom;
    while (same < ids_.size() && same < rows.size() && ids_[same] == rows[same].id) ++same;
    if (same < ids_.size()) {
        beginRemoveRows({}, static_cast<int>(same), static_cast<int>(ids_.size()) - 1);
        ids_.resize(same);
        endRemoveRows();
    }

    // Changed rows among the kept ones that were compared in full.
    const bool participantsChanged = ledger.participants() != participants_;
    if (participantsChanged) {
        participants_ = ledger.participants();
        // A participants change can affect any row, so all kept rows are reported changed at once.
        if (same > 0) emit dataChanged(index(0), index(static_cast<int>(same) - 1));
    } else {
        int firstChanged = -1;
        int lastChanged = -1;
        for (std::size_t row = compareFrom; row < same; ++row) {
            // Maps a row back to its copy in tail_: with 10 dropped and tailStart 136, row 126
            // maps to copy 0.
            const std::size_t copy = row + dropped - tailStart;
            // Latest status is compared as well, because a row that stops being current changes
            // its card even when its content does not.
            const bool wasLatest = lastWasCurrent_ && copy + 1 == tail_.size();
            const bool isLatest = rows.current && row + 1 == rows.size();
            if (copy < tail_.size() && tail_[copy] == rows[row] && wasLatest == isLatest) continue;
            if (firstChanged < 0) firstChanged = static_cast<int>(row);
            lastChanged = static_cast<int>(row);
        }
        // One signal covers the span from the first to the last changed row, including any
        // unchanged rows in between.
        if (firstChanged >= 0) emit dataChanged(index(firstChanged), index(lastChanged));
    }

    if (rows.size() > ids_.size()) {
        beginInsertRows({}, static_cast<int>(ids_.size()), static_cast<int>(rows.size()) - 1);
        for (std::size_t row = ids_.size(); row < rows.size(); ++row) ids_.push_back(rows[row].id);
        endInsertRows();
    }
    // The tail snapshot is taken again so the next update diffs against what is shown now.
    keepTail();
    if (ids_.size() != oldCount) emit countChanged();
}

// The flag feeds BilingualLine for the latest card, so every row is refreshed.
void TranscriptModel::setShowReadingCat(bool show) {
    if (show == showReadingCat_) return;
    showReadingCat_ = show;
    refreshAll();
}

void TranscriptModel::refreshAll() {
    if (ids_.empty()) return;
    emit dataChanged(index(0), index(rowCount() - 1));
    // Taking the snapshot again keeps a hand edit from being flagged as changed again by the next
    // update.
    if (ledger_) keepTail();
}

namespace {

// Empty text leaves the clipboard as it was.
void putOnClipboard(const std::string& text) {
    if (!text.empty()) QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

}  // namespace

void TranscriptModel::copyCaption(int row) const {
    if (!ledger_ || row < 0) return;
    const CaptionRows rows = ledger_->rows();
    if (static_cast<std::size_t>(row) < rows.size()) putOnClipboard(rows[static_cast<std::size_t>(row)].original);
}

void TranscriptModel::copyTranslation(int row) const {
    if (!ledger_ || row < 0) return;
    const CaptionRows rows = ledger_->rows();
    if (static_cast<std::size_t>(row) >= rows.size()) return;
    const CaptionLine& line = rows[static_cast<std::size_t>(row)];
    // A line with a translation issue copies nothing.
    if (!line.translationIssue) putOnClipboard(line.displayTranslation());
}

}  // namespace ondine
