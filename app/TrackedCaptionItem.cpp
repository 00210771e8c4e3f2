/*
 * Implements the QML caption item. Property setters feed updateShown, which picks the shown text
 * (through a RevealedCaption when tracking or revealing appends, otherwise the raw text) and tells
 * the Walk what to follow. relayout rebuilds the QTextDocument from the shown text: the dimmed
 * part, then the normal part, then a word joiner and an inline object that MarkerObject draws as
 * the cat. Pose changes from the Walk only repaint and emit poseChanged. Width changes rewrap the
 * existing document instead of rebuilding it.
 */
#include "TrackedCaptionItem.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTextCursor>
#include <QTextObjectInterface>

#include <cmath>

#include "QtMainQueue.h"
#include "ReadingCatArtwork.h"

namespace ondine {

namespace {

// Inline-object type registered with the document layout; relayout gives the marker character this
// type so the layout calls MarkerObject for it.
constexpr int kMarkerObjectType = QTextFormat::UserObject + 1;
// The cat sits this far below the baseline, in font sizes, so that it reads
// as standing on the line rather than floating above it.
constexpr double kMarkerDrop = 0.12;
const QChar kWordJoiner(0x2060);

std::string utf8(const QString& text) { return text.toStdString(); }

// The inline marker behind the newest word. Its box is the marker cell; the
// cat is drawn lowered by kMarkerDrop below the baseline, in the pose the
// item has at the moment of painting.
class MarkerObject final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Keeps a reference to the item so font size and pose are read at layout and paint time rather
    // than cached.
    explicit MarkerObject(const TrackedCaptionItem& item) : item_(item) {}

    // The reserved box is the cat height minus the drop, at least 1. At font size 19 with square
    // frames: cat 17.48 × 17.48, drop 2.28, box height 15.2.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override {
        const Metrics m = metrics();
        return {m.cell, std::max(m.catHeight - m.drop, 1.0)};
    }

    // Draws the full cat height from the box's top, so the bottom drop extends past the reserved
    // box, below the baseline.
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat&) override {
        const Metrics m = metrics();
        ReadingCatArtwork& artwork = ReadingCatArtwork::shared();
        const int pose = item_.pose();
        const QRectF cell(rect.x(), rect.y(), m.cell, m.catHeight);
        // A pose outside the frames list, including every pose when there are no frames, falls
        // back to the sprite, right-aligned in the cell at cat size.
        if (static_cast<std::size_t>(pose) < artwork.frames().size()) {
            painter->drawImage(cell, artwork.marker(item_.fontSize(), pose));
        } else {
            // No sheet: the plain symbol at the cat's place in the cell.
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(QRectF(rect.x() + m.cell - m.catWidth, rect.y(), m.catWidth, m.catHeight),
                               artwork.sprite(pose));
        }
    }

private:
    struct Metrics {
        double cell;
        double catWidth;
        double catHeight;
        double drop;
    };

    // Cat width is 0.92 of the font size but at least 15; height follows the first frame's
    // height-to-width ratio, or is square with no frames. At font size 30 with frames twice as
    // tall as wide: width 27.6, height 55.2, drop 3.6.
    Metrics metrics() const {
        const double size = item_.fontSize();
        const auto& frames = ReadingCatArtwork::shared().frames();
        const double aspect = frames.empty() ? 1.0 : double(frames.front().height()) / frames.front().width();
        const double cat = std::max(0.92 * size, 15.0);
        return {TrackedCaptionText::markerWidth(size), cat, cat * aspect, kMarkerDrop * size};
    }

    const TrackedCaptionItem& item_;
};

}  // namespace

TrackedCaptionItem::TrackedCaptionItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    auto* marker = new MarkerObject(*this);
    // The marker handler is a child of the item, so it is destroyed along with it.
    marker->setParent(this);
    document_.documentLayout()->registerHandler(kMarkerObjectType, marker);

    walk_ = std::make_unique<TrackedCaptionText::Walk>(QtMainQueue::current());
    // The walk's handler only repaints and emits poseChanged; a new pose never relays out the
    // text.
    walk_->setChangeHandler([this] {
        update();
        emit poseChanged();
    });
}

TrackedCaptionItem::~TrackedCaptionItem() = default;

int TrackedCaptionItem::pose() const { return walk_->pose(); }

// Decided from the shown text rather than the full text, so mid-reveal it depends on what is
// actually drawn.
bool TrackedCaptionItem::showsMarker() const {
    return TrackedCaptionText::showsMarker(tracksLatestWord_, utf8(shown_));
}

void TrackedCaptionItem::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    emit textChanged();
    updateShown();
}

void TrackedCaptionItem::setTracksLatestWord(bool tracks) {
    if (tracks == tracksLatestWord_) return;
    tracksLatestWord_ = tracks;
    emit tracksLatestWordChanged();
    updateShown();
    // relayout is needed in addition, because updateShown returns early when the shown text is
    // unchanged, yet the marker appears or disappears with this flag.
    relayout();
}

void TrackedCaptionItem::setFontSize(qreal size) {
    // !(size > 0) also rejects NaN, so only positive sizes are stored.
    if (size == fontSize_ || !(size > 0)) return;
    fontSize_ = size;
    emit fontSizeChanged();
    relayout();
}

void TrackedCaptionItem::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    emit fontChanged();
    relayout();
}

void TrackedCaptionItem::setAnimatesAppends(bool animates) {
    if (animates == animatesAppends_) return;
    animatesAppends_ = animates;
    emit animatesAppendsChanged();
    updateShown();
}

void TrackedCaptionItem::setDimmedPrefix(const QString& prefix) {
    if (prefix == dimmedPrefix_) return;
    dimmedPrefix_ = prefix;
    emit dimmedPrefixChanged();
    relayout();
}

void TrackedCaptionItem::setDimmedColor(const QColor& color) {
    if (color == dimmedColor_) return;
    dimmedColor_ = color;
    emit dimmedColorChanged();
    relayout();
}

void TrackedCaptionItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    relayout();
}

void TrackedCaptionItem::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
    // The walk gets the new setting directly; updateShown then passes it to the reveal too.
    walk_->setReduceMotion(reduce);
    updateShown();
}

void TrackedCaptionItem::copyCaption() const {
    QGuiApplication::clipboard()->setText(text_, QClipboard::Clipboard);
}

void TrackedCaptionItem::updateShown() {
    std::string shown;
    // Only a caption that tracks its newest word or reveals appended words
    // goes through the reveal; a plain one shows its text as it stands.
    if (tracksLatestWord_ || animatesAppends_) {
        // The reveal is created on first need and kept; later calls hand it the new text and
        // options.
        if (!reveal_) {
            reveal_ = std::make_unique<RevealedCaption>(QtMainQueue::current(), utf8(text_), animatesAppends_,
                                                        reduceMotion_);
            // Runs when the reveal shows more words later on; it repeats the end of updateShown so
            // the walk follows each newly revealed word and the layout catches up.
            reveal_->setChangeHandler([this] {
                const QString now = QString::fromStdString(reveal_->shownText());
                if (now == shown_) return;
                shown_ = now;
                walk_->follow(reveal_->shownText(), tracksLatestWord_, reduceMotion_);
                relayout();
                emit shownTextChanged();
            });
        } else {
            reveal_->update(utf8(text_), animatesAppends_, reduceMotion_);
        }
        shown = reveal_->shownText();
    } else {
        // Dropping the reveal means a later switch back builds a fresh one from the text at that
        // time.
        reveal_.reset();
        shown = utf8(text_);
    }
    // The walk is told even when the shown text is unchanged, since tracksLatestWord or
    // reduceMotion may be what changed.
    walk_->follow(shown, tracksLatestWord_, reduceMotion_);
    const QString now = QString::fromStdString(shown);
    // Stops before relayout when nothing new is shown; setters that affect formatting call
    // relayout themselves.
    if (now == shown_) return;
    shown_ = now;
    relayout();
    emit shownTextChanged();
}

void TrackedCaptionItem::relayout() {
    document_.clear();
    QFont font = font_;
    // The pixel size is fontSize rounded, at least 1: 19.6 becomes 20 and 0.3 becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(fontSize_))));
    document_.setDefaultFont(font);

    QTextCharFormat normal;
    normal.setForeground(color_);
    QTextCharFormat dimmed;
    dimmed.setForeground(dimmedColor_);
    const auto split = TrackedCaptionText::dimmedSplit(utf8(shown_), utf8(dimmedPrefix_), dimmedColor_.isValid());

    QTextCursor cursor(&document_);
    // The dimmed part is inserted first, so it always comes before the normal text.
    cursor.insertText(QString::fromStdString(split.dimmed), dimmed);
    cursor.insertText(QString::fromStdString(split.normal), normal);
    if (showsMarker()) {
        cursor.insertText(QString(kWordJoiner), normal);
        QTextCharFormat marker;
        marker.setObjectType(kMarkerObjectType);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), marker);
    }
    // With no width yet, -1 turns wrapping off, so idealWidth gives the single-line width used as
    // implicit width.
    document_.setTextWidth(width() > 0 ? width() : -1);
    setImplicitSize(std::ceil(document_.idealWidth()), std::ceil(document_.size().height()));
    update();
}

void TrackedCaptionItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only a width change matters: the text is rewrapped and the implicit height updated, while
    // the implicit width stays as the last relayout set it.
    if (newGeometry.width() != oldGeometry.width()) {
        document_.setTextWidth(newGeometry.width() > 0 ? newGeometry.width() : -1);
        setImplicitHeight(std::ceil(document_.size().height()));
        update();
    }
}

void TrackedCaptionItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    document_.drawContents(painter);
}

}  // namespace ondine

#include "TrackedCaptionItem.moc"
