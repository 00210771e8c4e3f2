#include "QtTypesetter.h"

#include <QTextLayout>
#include <QTextOption>

#include <optional>

namespace ondine {

namespace {

// One text shaped once. Rows are asked for in order, each starting where the
// last one ended, which is exactly how QTextLayout creates its lines; a row
// asked for anywhere else is laid out on its own.
class QtLayout final : public Typesetter::Layout {
public:
    QtLayout(QString text, const QFont& font) : font_(font), text_(std::move(text)), layout_(text_, font_) {
        prepare(layout_);
        layout_.beginLayout();
    }
    ~QtLayout() override { layout_.endLayout(); }

    std::size_t suggestLineBreak(std::size_t start, double width) const override {
        if (start >= static_cast<std::size_t>(text_.size())) return 0;
        if (start == next_) {
            const std::size_t length = lineLength(layout_, width);
            next_ += length;
            return length;
        }
        QTextLayout single(text_.sliced(static_cast<qsizetype>(start)), font_);
        prepare(single);
        single.beginLayout();
        const std::size_t length = lineLength(single, width);
        single.endLayout();
        return length;
    }

private:
    static void prepare(QTextLayout& layout) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
    }

    static std::size_t lineLength(QTextLayout& layout, double width) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) return 0;
        line.setLineWidth(width);
        return static_cast<std::size_t>(line.textLength());
    }

    QFont font_;
    QString text_;
    mutable QTextLayout layout_;
    mutable std::size_t next_ = 0;
};

}  // namespace

QtTypesetter::QtTypesetter(QFont font) : font_(std::move(font)) {}

std::unique_ptr<Typesetter::Layout> QtTypesetter::layout(std::u16string_view text) const {
    return std::make_unique<QtLayout>(QString(reinterpret_cast<const QChar*>(text.data()),
                                              static_cast<qsizetype>(text.size())),
                                      font_);
}

}  // namespace ondine
