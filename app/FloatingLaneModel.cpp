/*
 * Turns one caption lane into list-model rows for QML. setLane stores the lane and feeds its text
 * to a RevealedCaption, whose change handler calls relayout(), as do setScale and setWidth.
 * relayout breaks the text shown so far into rows with the current typesetter and width, keeps the
 * newest kShownRows with their slots, and hands them to applyRows to diff against the rows QML
 * has. The constructor's setScale call builds the typesetter, without which relayout does nothing.
 */
#include "FloatingLaneModel.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>

#include "QtMainQueue.h"
#include "ui/FloatingSubtitles.h"
#include "ui/TrackedCaptionText.h"

namespace ondine {

namespace {

// Phrase id and row offset together give rows of one phrase distinct keys that stay stable while a
// row's text grows.
QString rowKey(const FloatingCaptionFlow::Row::ID& id) {
    return QString::fromStdString(id.phrase.toString()) + QLatin1Char(':') + QString::number(id.offset);
}

}  // namespace

FloatingLaneModel::FloatingLaneModel(Kind kind, QObject* parent) : QAbstractListModel(parent), kind_(kind) {
    setScale(1, true);
}

FloatingLaneModel::~FloatingLaneModel() = default;

int FloatingLaneModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FloatingLaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ShownRow& shown = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case RowIdRole:
        return rowKey(shown.row.id);
    case TextRole:
        return QString::fromStdString(shown.row.text);
    case DimmedPrefixRole:
        return QString::fromStdString(shown.row.dimmedPrefix);
    case SlotRole:
        return shown.slot;
    case TracksRole:
        return shown.tracks;
    default:
        return {};
    }
}

QHash<int, QByteArray> FloatingLaneModel::roleNames() const {
    return {{RowIdRole, "rowId"},
            {TextRole, "text"},
            {DimmedPrefixRole, "dimmedPrefix"},
            {SlotRole, "slot"},
            {TracksRole, "tracks"}};
}

QString FloatingLaneModel::accessibleLabel() const {
    // With nothing in the lane, the label says what the lane waits for; otherwise it is the lane's
    // language and its newest piece.
    if (lane_.pieces().empty()) return kind_ == Kind::source ? QStringLiteral("Listening") : QStringLiteral("Translating");
    return QString::fromStdString(lane_.language()) + QStringLiteral(", ") +
           QString::fromStdString(lane_.pieces().back().text);
}

void FloatingLaneModel::setLane(const FloatingCaptionFlow::Lane& lane, bool isMarkerLane, bool reduceMotion) {
    lane_ = lane;
    isMarkerLane_ = isMarkerLane;
    // The RevealedCaption is made with the first lane, on the current main queue, and updated
    // afterwards so the reveal carries on across calls.
    if (!reveal_) {
        // New words of the lane appear one by one; rows follow what is shown.
        reveal_ = std::make_unique<RevealedCaption>(QtMainQueue::current(), lane_.text(), true, reduceMotion);
        reveal_->setChangeHandler([this] { relayout(); });
    } else {
        reveal_->update(lane_.text(), true, reduceMotion);
    }
    relayout();
    // The label and the marker lane follow the lane, not only its rows.
    emit rowsChanged();
}

void FloatingLaneModel::setScale(double textScale, bool showCat) {
    // The typesetter check makes the constructor's first call always build the font.
    if (typesetter_ && textScale == textScale_ && showCat == showCat_) return;
    textScale_ = textScale;
    showCat_ = showCat;
    const bool source = kind_ == Kind::source;
    QFont font = QGuiApplication::font();
    const double base = source ? FloatingSubtitles::kSourceFontSize : FloatingSubtitles::kTranslationFontSize;
    // For example, a base of 20 px at scale 1.05 gives 21 px; the size is never below 1 px.
    font.setPixelSize(std::max(1, int(std::lround(base * textScale))));
    font.setWeight(source ? QFont::Normal : QFont::DemiBold);
    font.setItalic(false);
    font_ = font;
    const QFontMetricsF metrics(font_);
    // For example, an ascent of 15.2, a descent of 4.1 and no leading round up to 20, plus 2 gives
    // 22.
    lineHeight_ = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) + 2;
    // With the cat hidden, no marker room is kept, so rows use the full width.
    markerWidth_ = showCat ? TrackedCaptionText::markerWidth(font_.pixelSize()) : 0;
    typesetter_ = std::make_unique<QtTypesetter>(font_);
    emit fontChanged();
    relayout();
}

void FloatingLaneModel::setWidth(qreal width) {
    if (width == width_) return;
    width_ = width;
    relayout();
}

void FloatingLaneModel::relayout() {
    if (!typesetter_) return;
    const std::string& shown = reveal_ ? reveal_->shownText() : lane_.text();
    // Until QML reports a positive width there are no rows at all.
    allRows_ = width_ > 0 ? lane_.rows(shown, *typesetter_, width_, markerWidth_) : std::vector<FloatingCaptionFlow::Row>{};

    std::vector<ShownRow> rows;
    const std::size_t count = std::min<std::size_t>(allRows_.size(), kShownRows);
    const std::size_t first = allRows_.size() - count;
    for (std::size_t i = first; i < allRows_.size(); ++i) {
        const bool last = i + 1 == allRows_.size();
        // With two or more rows the newest sits in slot 1; a lone row sits
        // next to the other lane: at the bottom of the source lane, at the top
        // of the translation lane.
        int slot = static_cast<int>(i) - static_cast<int>(allRows_.size()) + 2;
        if (count == 1) slot = kind_ == Kind::source ? 1 : 0;
        // Only the newest row of the marker lane has tracks set.
        rows.push_back({allRows_[i], slot, last && isMarkerLane_});
    }
    applyRows(std::move(rows));
}

// Rows only ever leave from the front and arrive at the back, and a row
// keeps its identity while it grows: removing the rows that left and
// inserting the ones that arrived keeps every other delegate in place.
void FloatingLaneModel::applyRows(std::vector<ShownRow> rows) {
    const bool wasEmpty = rows_.empty();
    // Walking backwards keeps the indices of rows not yet visited valid as rows are erased.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        const auto& id = rows_[static_cast<std::size_t>(i)].row.id;
        const bool kept = std::any_of(rows.begin(), rows.end(), [&](const ShownRow& r) { return r.row.id == id; });
        if (kept) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = static_cast<int>(i);
        // For example, with old rows A, B, C and new rows B, C, D: A is removed, B and C match in
        // place, and D is inserted at index 2.
        if (i < rows_.size() && rows_[i].row.id == rows[i].row.id) {
            ShownRow& old = rows_[i];
            if (old.row == rows[i].row && old.slot == rows[i].slot && old.tracks == rows[i].tracks) continue;
            old = rows[i];
            emit dataChanged(index(at), index(at));
            continue;
        }
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, rows[i]);
        endInsertRows();
    }
    // Any old rows still left past the end of the new list are removed in one step.
    if (rows_.size() > rows.size()) {
        beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size()) - 1);
        rows_.resize(rows.size());
        endRemoveRows();
    }
    // Here only a change of emptiness emits rowsChanged, which drives the empty property.
    if (wasEmpty != rows_.empty()) emit rowsChanged();
}

}  // namespace ondine
