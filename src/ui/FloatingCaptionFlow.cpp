/*
 * Builds the floating captions panel's two lanes of joined text from the current caption line and
 * recent history, and breaks a lane into display rows. The constructor walks back from the current
 * line through at most kHistoryLines history lines. It stops at a long pause, at the `after` line,
 * or when neither lane can take a line, then reverses what it collected so each Lane joins its
 * pieces oldest first. Lane records where each piece starts in UTF-16 units, and rows() uses those
 * starts to anchor row identities and to size the dimmed prefix. visibleTail picks the line to
 * follow when the current line is hidden.
 */
#include "ui/FloatingCaptionFlow.h"

#include <unicode/utf16.h>

#include <algorithm>

#include "platform/Text.h"
#include "vocabulary/CaptionLanguage.h"
#include "ui/BreakIterators.h"

namespace ondine {

namespace {

// Chinese and Japanese are written without spaces between words, so their
// lanes join phrases directly and mark a new speaker with a bare dash.
bool joinsWithoutSpaces(std::string_view language) {
    // Function-local statics, so each title is computed once, on the first call.
    static const std::string chinese = CaptionLanguage(CaptionLanguage::chinese).title();
    static const std::string japanese = CaptionLanguage(CaptionLanguage::japanese).title();
    return language == chinese || language == japanese;
}

// A surrogate half is never classed as white space, so trimming only ever drops whole BMP
// characters.
bool isWhitespaceUnit(char16_t unit) { return !U16_IS_SURROGATE(unit) && text::isWhitespace(unit); }

}  // namespace

// Lane

FloatingCaptionFlow::Lane::Lane(std::string language, const std::vector<Piece>& pieces)
    : language_(std::move(language)) {
    const bool unspaced = joinsWithoutSpaces(language_);
    std::optional<Uuid> lastSpeaker;
    std::size_t length = 0;  // of text_, in UTF-16 units
    for (const Piece& piece : pieces) {
        if (piece.text.empty()) {
            // A line without words by nobody in particular still separates
            // two turns of the same speaker; one by a known speaker does not.
            if (!piece.speakerID) lastSpeaker.reset();
            continue;
        }
        if (!text_.empty()) {
            // A dash marks a change only when both this piece and the last taken piece have known,
            // different speakers; an unknown speaker on either side joins with the plain
            // separator.
            const bool speakerChanged = lastSpeaker && piece.speakerID && *lastSpeaker != *piece.speakerID;
            // In a spaced language the dash separator is 3 UTF-16 units, and the plain one is 1;
            // in an unspaced language they are 1 and 0.
            const char* separator = speakerChanged ? (unspaced ? "\u2014" : " \u2014 ") : (unspaced ? "" : " ");
            text_ += separator;
            length += text::utf16Length(separator);
        }
        // Recorded after the separator, so starts_[k] points at the piece's first unit; starts_
        // and pieces_ stay parallel.
        starts_.push_back(length);
        pieces_.push_back(piece);
        text_ += piece.text;
        // Counted the way rows() converts the text, so that both agree even
        // on a malformed byte sequence (it becomes one replacement character).
        length += text::toUtf16(piece.text).size();
        // May become empty for a speakerless piece, so the next piece's speaker change gets no
        // dash.
        lastSpeaker = piece.speakerID;
    }
}

std::vector<FloatingCaptionFlow::Row> FloatingCaptionFlow::Lane::rows(std::string_view text,
                                                                      const Typesetter& typesetter, double width,
                                                                      double markerWidth) const {
    std::vector<Row> rows;
    if (text.empty() || pieces_.empty()) return rows;
    // Keeps the marker's room plus 2 points, and at least 1 point. For example, a width of 300
    // with a marker of 20 gives 278.
    const double available = std::max(width - markerWidth - 2, 1.0);
    const std::u16string units = text::toUtf16(text);
    // Everything before the newest piece's start comes from older pieces and is dimmed.
    const std::size_t newestStart = starts_.back();
    const auto layout = typesetter.layout(units);
    std::size_t k = 0;
    for (std::size_t p = 0; p < units.size();) {
        // The suggestion is clamped to the units that remain.
        std::size_t n = std::min(layout->suggestLineBreak(p, available), units.size() - p);
        // Not even one character fits: show one anyway rather than stall.
        if (n < 1) n = breaks::characterLength(units, p);
        std::size_t first = p;
        std::size_t end = p + n;
        while (first < end && isWhitespaceUnit(units[first])) ++first;
        while (end > first && isWhitespaceUnit(units[end - 1])) --end;
        if (first < end) {
            while (k + 1 < pieces_.size() && first >= starts_[k + 1]) ++k;
            const std::u16string_view row = std::u16string_view(units).substr(first, end - first);
            // For example, a row starting at 10 with the newest piece at 25 and 40 units long dims
            // 15 units; if the newest piece starts at or before the row, nothing is dimmed.
            const std::size_t dimmed = newestStart > first ? std::min(newestStart - first, row.size()) : 0;
            // The id depends only on text before the row, so it holds while later text is appended
            // or revealed.
            rows.push_back(Row{{pieces_[k].id, first - starts_[k]}, text::fromUtf16(row),
                               text::fromUtf16(row.substr(0, dimmed))});
        }
        p += n;
    }
    return rows;
}

// FloatingCaptionFlow

FloatingCaptionFlow::FloatingCaptionFlow(std::span<const CaptionLine> history,
                                         const std::optional<CaptionLine>& current, const std::optional<Uuid>& after) {
    // With no current line, both lanes stay default and empty.
    if (!current) return;
    const std::string& sourceLanguage = current->spokenLabel;
    const std::string& translationLanguage = current->targetLabel;

    // Newest first: the current line, then history from its end backwards.
    std::vector<const CaptionLine*> candidates{&*current};
    const std::size_t consulted = std::min(history.size(), kHistoryLines);
    for (std::size_t i = 0; i < consulted; ++i) candidates.push_back(&history[history.size() - 1 - i]);

    std::vector<Piece> sourcePieces;
    std::vector<Piece> translationPieces;
    const CaptionLine* newer = &*current;
    bool sourceOpen = true;
    bool translationOpen = true;
    std::size_t sourceUnits = 0;
    std::size_t translationUnits = 0;
    for (const CaptionLine* candidate : candidates) {
        if (after && candidate->id == *after) break;
        // The gap runs from the start of the last line taken to the end of the candidate. For
        // example, a start of 20000 and an end of 14000 give 6000, which stops the walk.
        if (newer->startMilliseconds - candidate->endMilliseconds >= kPauseMilliseconds) break;
        // A hidden speaker's line is passed over; the next one is measured
        // against the last line that was taken.
        if (!candidate->showsInFloatingCaptions()) continue;
        // The limit is tested before adding, so a lane can pass kLaneUnits by one line.
        const bool joinsSource =
            sourceOpen && candidate->spokenLabel == sourceLanguage && sourceUnits < kLaneUnits;
        const bool joinsTranslation =
            translationOpen && candidate->targetLabel == translationLanguage && translationUnits < kLaneUnits;
        // A lane that once refused a line stays closed, so later lines can only extend the other
        // lane.
        if (!joinsSource && !joinsTranslation) break;
        const std::optional<Uuid> speaker =
            candidate->speaker ? std::optional<Uuid>(candidate->speaker->id) : std::nullopt;
        if (joinsSource) {
            sourcePieces.push_back({candidate->id, candidate->original, speaker});
            sourceUnits += text::utf16Length(candidate->original);
        } else {
            sourceOpen = false;
        }
        if (joinsTranslation) {
            const std::string& shown = candidate->displayTranslation();
            translationPieces.push_back({candidate->id, shown, speaker});
            translationUnits += text::utf16Length(shown);
        } else {
            translationOpen = false;
        }
        newer = candidate;
    }
    // Back to oldest first, the order Lane joins in.
    std::reverse(sourcePieces.begin(), sourcePieces.end());
    std::reverse(translationPieces.begin(), translationPieces.end());
    source_ = Lane(sourceLanguage, sourcePieces);
    translation_ = Lane(translationLanguage, translationPieces);
}

FloatingCaptionFlow::VisibleTail FloatingCaptionFlow::visibleTail(std::span<const CaptionLine> history,
                                                                  const std::optional<CaptionLine>& current) {
    if (!current) return {};
    // A visible current line is followed with the whole history.
    if (current->showsInFloatingCaptions()) return {current, history};
    const std::size_t consulted = std::min(history.size(), kHistoryLines);
    for (std::size_t i = 0; i < consulted; ++i) {
        const std::size_t index = history.size() - 1 - i;
        const CaptionLine& line = history[index];
        if (!line.showsInFloatingCaptions()) continue;
        // Only the newest visible line is tried; the returned history ends just before it.
        if (current->startMilliseconds - line.endMilliseconds < kPauseMilliseconds)
            return {line, history.first(index)};
        // The newest visible line is too old, so older ones are not tried either.
        return {};
    }
    return {};
}

}  // namespace ondine
