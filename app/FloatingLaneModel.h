#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QFont>
#include <QString>

#include <memory>
#include <vector>

#include "QtTypesetter.h"
#include "ui/FloatingCaptionFlow.h"
#include "ui/RevealedCaption.h"

namespace ondine {

// One lane of the floating captions (spoken language or translation) as QML
// draws it: the lane's text revealed word by word, broken into rows with the
// lane's font, and the last three rows with the slot each one sits in. The
// lane box is two rows tall: the newest row sits in slot 1, the one before it
// in slot 0, and a third one in slot -1, above the box, where it scrolls away.
// Rows keep their identity while the text grows, so QML moves them instead
// of recreating them.
class FloatingLaneModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the floating panel")
    Q_PROPERTY(qreal fontSize READ fontSize NOTIFY fontChanged)
    Q_PROPERTY(QFont font READ font NOTIFY fontChanged)
    // The height of one row: the font's line height plus a little air.
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY fontChanged)
    Q_PROPERTY(qreal markerWidth READ markerWidth NOTIFY fontChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
    Q_PROPERTY(bool isMarkerLane READ isMarkerLane NOTIFY rowsChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY rowsChanged)

public:
    enum class Kind { source, translation };
    enum Role { RowIdRole = Qt::UserRole + 1, TextRole, DimmedPrefixRole, SlotRole, TracksRole };
    static constexpr int kShownRows = 3;

    FloatingLaneModel(Kind kind, QObject* parent = nullptr);
    ~FloatingLaneModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qreal fontSize() const { return font_.pixelSize(); }
    QFont font() const { return font_; }
    qreal lineHeight() const { return lineHeight_; }
    qreal markerWidth() const { return markerWidth_; }
    bool empty() const { return rows_.empty(); }
    bool isMarkerLane() const { return isMarkerLane_; }
    QString accessibleLabel() const;

    // The lane to show, whether the reading marker follows it, and the
    // reduced-motion setting; called whenever the panel's content changes.
    void setLane(const FloatingCaptionFlow::Lane& lane, bool isMarkerLane, bool reduceMotion);
    // The text scale (already clamped) and whether the cat is shown at all,
    // which decides whether rows keep room for it.
    void setScale(double textScale, bool showCat);
    // The lane's width in points.
    Q_INVOKABLE void setWidth(qreal width);

    // The rows as laid out now (all of them, not only the shown ones).
    const std::vector<FloatingCaptionFlow::Row>& allRows() const { return allRows_; }

signals:
    void fontChanged();
    void rowsChanged();

private:
    struct ShownRow {
        FloatingCaptionFlow::Row row;
        int slot = 0;
        bool tracks = false;
    };

    void relayout();
    void applyRows(std::vector<ShownRow> rows);

    Kind kind_;
    QFont font_;
    qreal lineHeight_ = 0;
    qreal markerWidth_ = 0;
    double textScale_ = 1;
    bool showCat_ = true;
    qreal width_ = 0;
    bool isMarkerLane_ = false;
    FloatingCaptionFlow::Lane lane_;
    std::unique_ptr<QtTypesetter> typesetter_;
    std::unique_ptr<RevealedCaption> reveal_;
    std::vector<FloatingCaptionFlow::Row> allRows_;
    std::vector<ShownRow> rows_;
};

}  // namespace ondine
