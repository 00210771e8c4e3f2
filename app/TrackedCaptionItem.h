#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QTextDocument>

#include <memory>

#include "ui/RevealedCaption.h"
#include "ui/TrackedCaptionText.h"

namespace ondine {

// One caption text as QML shows it (the QML type TrackedCaptionText): the
// text, its dimmed beginning, and — when it tracks the latest word — the
// reading cat right behind the newest word, joined to it so that it never
// wraps onto a line of its own and sitting a little below the baseline. New
// words can be revealed one by one; each newly shown word sets the cat
// walking for a few steps.
//
// The text is laid out once per change of what is shown; a new pose of the
// cat only repaints.
class TrackedCaptionItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(TrackedCaptionText)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool tracksLatestWord READ tracksLatestWord WRITE setTracksLatestWord NOTIFY tracksLatestWordChanged)
    Q_PROPERTY(qreal fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(bool animatesAppends READ animatesAppends WRITE setAnimatesAppends NOTIFY animatesAppendsChanged)
    Q_PROPERTY(QString dimmedPrefix READ dimmedPrefix WRITE setDimmedPrefix NOTIFY dimmedPrefixChanged)
    // No dimmed colour (the default, an invalid colour): nothing is dimmed.
    Q_PROPERTY(QColor dimmedColor READ dimmedColor WRITE setDimmedColor NOTIFY dimmedColorChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // What is drawn now (a prefix of `text` while words are being revealed).
    Q_PROPERTY(QString shownText READ shownText NOTIFY shownTextChanged)
    Q_PROPERTY(int pose READ pose NOTIFY poseChanged)
    Q_PROPERTY(bool showsMarker READ showsMarker NOTIFY shownTextChanged)

public:
    explicit TrackedCaptionItem(QQuickItem* parent = nullptr);
    ~TrackedCaptionItem() override;

    QString text() const { return text_; }
    bool tracksLatestWord() const { return tracksLatestWord_; }
    qreal fontSize() const { return fontSize_; }
    QFont font() const { return font_; }
    bool animatesAppends() const { return animatesAppends_; }
    QString dimmedPrefix() const { return dimmedPrefix_; }
    QColor dimmedColor() const { return dimmedColor_; }
    QColor color() const { return color_; }
    bool reduceMotion() const { return reduceMotion_; }
    QString shownText() const { return shown_; }
    int pose() const;
    bool showsMarker() const;

    void setText(const QString& text);
    void setTracksLatestWord(bool tracks);
    void setFontSize(qreal size);
    void setFont(const QFont& font);
    void setAnimatesAppends(bool animates);
    void setDimmedPrefix(const QString& prefix);
    void setDimmedColor(const QColor& color);
    void setColor(const QColor& color);
    void setReduceMotion(bool reduce);

    // Puts the full text on the clipboard, replacing what was there.
    Q_INVOKABLE void copyCaption() const;

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void tracksLatestWordChanged();
    void fontSizeChanged();
    void fontChanged();
    void animatesAppendsChanged();
    void dimmedPrefixChanged();
    void dimmedColorChanged();
    void colorChanged();
    void reduceMotionChanged();
    void shownTextChanged();
    void poseChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // Feeds the reveal and the walk with the current properties.
    void updateShown();
    void relayout();

    QString text_;
    bool tracksLatestWord_ = false;
    qreal fontSize_ = 19;
    QFont font_;
    bool animatesAppends_ = false;
    QString dimmedPrefix_;
    QColor dimmedColor_;
    QColor color_ = Qt::white;
    bool reduceMotion_ = false;
    QString shown_;

    QTextDocument document_;
    std::unique_ptr<RevealedCaption> reveal_;
    std::unique_ptr<TrackedCaptionText::Walk> walk_;
};

}  // namespace ondine
