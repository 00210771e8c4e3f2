#include "ui/LineBreakTypesetter.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "ui/BreakIterators.h"

namespace ondine {

namespace {

// Sums of floating-point widths are compared against the line width; a
// rounding error must not push a line that fits exactly onto the next one.
constexpr double kTolerance = 1e-6;

bool isWhitespaceUnit(char16_t unit) { return !U16_IS_SURROGATE(unit) && text::isWhitespace(unit); }

class LineBreakLayout final : public Typesetter::Layout {
public:
    LineBreakLayout(std::u16string_view text, LineBreakTypesetter::Measure measureRun)
        : text_(text), measure_(std::move(measureRun)) {
        // One pass over the break opportunities: the width of every segment
        // between two of them, split into its visible part and the white space
        // that may hang past the line's end.
        opportunities_.push_back({});
        icu::BreakIterator& lines = breaks::lines(text_);
        std::size_t previous = 0;
        double total = 0;
        for (int32_t b = lines.next(); b != icu::BreakIterator::DONE; b = lines.next()) {
            const auto end = static_cast<std::size_t>(b);
            std::size_t contentEnd = end;
            while (contentEnd > previous && isWhitespaceUnit(text_[contentEnd - 1])) --contentEnd;
            const double content = measure(previous, contentEnd);
            const double tail = measure(contentEnd, end);
            const int32_t status = lines.getRuleStatus();
            const bool mandatory = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT;
            opportunities_.push_back({end, contentEnd, total + content + tail, total + content, mandatory});
            total += content + tail;
            previous = end;
        }
    }

    std::size_t suggestLineBreak(std::size_t start, double width) const override {
        if (start >= text_.size()) return 0;
        // The first opportunity after `start`; the sentinel at 0 keeps j ≥ 1.
        const auto after = std::upper_bound(opportunities_.begin(), opportunities_.end(), start,
                                            [](std::size_t p, const Opportunity& o) { return p < o.end; });
        const auto j = static_cast<std::size_t>(after - opportunities_.begin());
        const Opportunity& first = opportunities_[j];
        double firstContent = 0;  // from start to the visible end of segment j
        double firstFull = 0;     // from start to the end of segment j
        if (opportunities_[j - 1].end == start) {
            firstContent = first.contentWidth - opportunities_[j - 1].width;
            firstFull = first.width - opportunities_[j - 1].width;
        } else {
            // The line starts inside a segment, after a word that was cut.
            firstContent = measure(start, std::max(start, first.contentEnd));
            firstFull = firstContent + measure(std::max(start, first.contentEnd), first.end);
        }
        std::size_t fitting = start;
        for (std::size_t i = j; i < opportunities_.size(); ++i) {
            const double used = i == j ? firstContent : firstFull + opportunities_[i].contentWidth - first.width;
            if (used > width + kTolerance) break;
            fitting = opportunities_[i].end;
            if (opportunities_[i].mandatory) break;
        }
        if (fitting > start) return fitting - start;
        return characterBreak(start, width);
    }

private:
    struct Opportunity {
        std::size_t end = 0;         // the break position
        std::size_t contentEnd = 0;  // before the white space that precedes the break
        double width = 0;            // of the text from 0 to end
        double contentWidth = 0;     // of the text from 0 to contentEnd
        bool mandatory = false;      // a hard break (a newline): the line ends here
    };

    double measure(std::size_t from, std::size_t to) const {
        return to > from ? measure_(std::u16string_view(text_).substr(from, to - from)) : 0.0;
    }

    // The first word does not fit: cut it after as many whole characters as fit.
    std::size_t characterBreak(std::size_t start, double width) const {
        icu::BreakIterator& characters = breaks::characters(text_);
        std::size_t fitting = start;
        double used = 0;
        for (int32_t b = characters.following(static_cast<int32_t>(start)); b != icu::BreakIterator::DONE;
             b = characters.next()) {
            used += measure(fitting, static_cast<std::size_t>(b));
            if (used > width + kTolerance) break;
            fitting = static_cast<std::size_t>(b);
        }
        return fitting - start;
    }

    std::u16string text_;
    LineBreakTypesetter::Measure measure_;
    std::vector<Opportunity> opportunities_;
};

}  // namespace

LineBreakTypesetter::LineBreakTypesetter(Measure measure) : measure_(std::move(measure)) {}

LineBreakTypesetter LineBreakTypesetter::withFixedAdvance(double advance) {
    return LineBreakTypesetter([advance](std::u16string_view run) {
        return advance * static_cast<double>(text::graphemeCount(text::fromUtf16(run)));
    });
}

std::unique_ptr<Typesetter::Layout> LineBreakTypesetter::layout(std::u16string_view text) const {
    return std::make_unique<LineBreakLayout>(text, measure_);
}

}  // namespace ondine
