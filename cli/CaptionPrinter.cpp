/*
 * Writes the caption ledger to standard output in one of three styles, each time ledgerChanged,
 * statusChanged, notice or finish is called. Terminal style keeps finished lines as scrollback and
 * redraws a block of live rows below them. It remembers how many live rows it drew so it can erase
 * exactly those rows with escape codes first. Lines style prints only finished lines. JSON style
 * emits one object per update. lastPrinted_ marks the last history line that has been printed, and
 * emitted_ remembers the JSON state of recent lines so that only changes are reported.
 */
#include "CaptionPrinter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/ConversationFile.h"
#include "platform/Text.h"

namespace ondine::cli {

namespace {

// Lines that wait for their translation longer than this many lines are
// printed without it, so a stalled translation never holds the output back.
constexpr std::size_t kMaximumWaiting = 4;
// The recent lines whose later changes (translations, speakers) JSON reports.
constexpr std::size_t kWatchedLines = 32;

// Negative times clamp to zero. Example: 3725000 ms gives "1:02:05", and 125000 ms gives "02:05".
std::string timeText(std::int64_t milliseconds) {
    const std::int64_t seconds = std::max<std::int64_t>(milliseconds, 0) / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string quoted(const std::string& text) {
    // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t terminalColumns() {
    winsize size{};
    // Falls back to 80 when stdout is not a terminal or reports 8 columns or fewer, so callers
    // always get at least 9.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 8) return size.ws_col;
    return 80;
}

// The end of `text` that fits in `columns` (one per character, close enough
// for a status area): the newest words of a growing caption stay in view.
std::string tailFitting(const std::string& text, std::size_t columns) {
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
    // graphemeBoundaries includes both ends, so the grapheme count is one less than the size.
    const std::size_t count = bounds.size() - 1;
    if (count <= columns) return text;
    // Example: with 15 graphemes and 10 columns, the text starts at bounds[6], so 9 graphemes plus
    // the ellipsis fill the 10 columns.
    return "…" + text.substr(bounds[count - (columns - 1)]);
}

std::string speakerPrefix(const CaptionLine& line) {
    // A named speaker takes precedence over an anonymous one.
    const auto& speaker = line.speaker ? line.speaker : line.anonymousSpeaker;
    return speaker ? speaker->name + ": " : "";
}

}  // namespace

CaptionPrinter::CaptionPrinter(Style style, bool translates) : style_(style), translates_(translates) {}

bool CaptionPrinter::isSettled(const CaptionLine& line) const {
    // Without translation every line is settled; otherwise a line waits until it needs no
    // translation, the translation is final, or an issue is recorded.
    return !translates_ || line.sourceMatchesTarget || line.translationFinal || line.translationIssue.has_value();
}

std::size_t CaptionPrinter::firstUnprinted(const CaptionLedger& ledger) const {
    const auto history = ledger.history();
    if (!lastPrinted_) return 0;
    // Searches from the newest line back, since the last printed line is usually near the end.
    for (std::size_t i = history.size(); i-- > 0;)
        if (history[i].id == *lastPrinted_) return i + 1;
    // The line fell out of the history: everything left is newer.
    return 0;
}

std::string CaptionPrinter::finishedLine(const CaptionLine& line) const {
    const std::string time = timeText(line.startMilliseconds);
    std::string text = time + "  " + speakerPrefix(line) + line.original + "\n";
    const std::string indent(time.size() + 2, ' ');
    if (!line.translated.empty() && !line.sourceMatchesTarget) text += indent + line.translated + "\n";
    if (line.translationIssue) text += indent + "(" + *line.translationIssue + ")\n";
    return text;
}

void CaptionPrinter::printFinished(const CaptionLedger& ledger, bool everything) {
    const auto history = ledger.history();
    std::size_t next = firstUnprinted(ledger);
    std::string text;
    while (next < history.size()) {
        const CaptionLine& line = history[next];
        // Example: with 6 lines and next at 0, 6 > 4 makes the line overdue, so it is printed
        // unsettled; the loop then stops at the first unsettled line once 4 or fewer remain.
        const bool overdue = history.size() - next > kMaximumWaiting;
        if (!everything && !overdue && !isSettled(line)) break;
        // Empty lines print nothing but still advance lastPrinted_, so they are never revisited.
        if (!line.original.empty()) text += finishedLine(line);
        lastPrinted_ = line.id;
        ++next;
    }
    // With everything set, the unfinished current line is printed as well.
    if (everything && ledger.current() && !ledger.current()->original.empty()) text += finishedLine(*ledger.current());
    if (!text.empty()) write(text);
}

void CaptionPrinter::eraseLive() {
    // ESC[nF moves the cursor up n lines to the start of the line, and ESC[J clears to the end of
    // the screen, removing the whole live block.
    if (liveRows_ > 0) write("\033[" + std::to_string(liveRows_) + "F\033[J");
    liveRows_ = 0;
}

void CaptionPrinter::redrawLive(const CaptionLedger& ledger) {
    // One column is kept spare so that a full row does not wrap into an extra row that liveRows_
    // would not count.
    const std::size_t columns = terminalColumns() - 1;
    std::vector<std::string> rows;
    const auto history = ledger.history();
    const auto addLine = [&](const CaptionLine& line) {
        if (line.original.empty() && line.translated.empty()) return;
        rows.push_back(tailFitting(timeText(line.startMilliseconds) + "  " + speakerPrefix(line) + line.original, columns));
        if (!line.translated.empty() && !line.sourceMatchesTarget)
            rows.push_back(tailFitting("       " + line.translated, columns));
    };
    for (std::size_t i = firstUnprinted(ledger); i < history.size(); ++i) addLine(history[i]);
    if (ledger.current()) addLine(*ledger.current());
    // The status row is dimmed and then reset, so later rows print normally.
    if (!status_.empty()) rows.push_back("\033[2m" + tailFitting(status_, columns) + "\033[0m");
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    write(text);
    // This count must match the rows written, because eraseLive moves up exactly this many.
    liveRows_ = rows.size();
}

void CaptionPrinter::emitJson(const CaptionLedger& ledger) {
    std::string changed;
    const auto history = ledger.history();
    // Only the last 32 lines are compared, so changes to older lines are not reported.
    const std::size_t first = history.size() > kWatchedLines ? history.size() - kWatchedLines : 0;
    std::map<Uuid, CaptionLine> watched;
    for (std::size_t i = first; i < history.size(); ++i) {
        const CaptionLine& line = history[i];
        const auto before = emitted_.find(line.id);
        if (before == emitted_.end() || before->second != line) {
            if (!changed.empty()) changed += ",";
            changed += ConversationFile::compactLine(line);
        }
        watched.emplace(line.id, line);
    }
    // Lines that fell out of the window are forgotten, so if they came back they would be reported
    // again.
    emitted_ = std::move(watched);
    const std::string current = ledger.current() ? ConversationFile::compactLine(*ledger.current()) : "null";
    write("{\"current\":" + current + ",\"finished\":[" + changed + "]}\n");
}

void CaptionPrinter::ledgerChanged(const CaptionLedger& ledger) {
    switch (style_) {
    case Style::terminal:
        // Erasing first lets newly finished lines be printed where the live block was, and then
        // the block is drawn again below them.
        eraseLive();
        printFinished(ledger, false);
        redrawLive(ledger);
        break;
    case Style::lines: printFinished(ledger, false); break;
    case Style::json: emitJson(ledger); break;
    }
}

void CaptionPrinter::statusChanged(const std::string& status, const CaptionLedger& ledger) {
    // Repeated statuses are dropped, so the screen and the JSON stream change only when the text
    // does.
    if (status == status_) return;
    status_ = status;
    if (style_ == Style::terminal) {
        eraseLive();
        redrawLive(ledger);
    } else if (style_ == Style::json) {
        write("{\"status\":" + quoted(status) + "}\n");
    }
}

void CaptionPrinter::notice(const std::string& sentence, const std::string& kind) {
    if (style_ == Style::json) {
        write("{" + quoted(kind) + ":" + quoted(sentence) + "}\n");
        return;
    }
    // The live rows are removed before writing to stderr so the notice does not land inside them;
    // they reappear on the next redraw.
    if (style_ == Style::terminal) eraseLive();
    std::fprintf(stderr, "%s\n", sentence.c_str());
}

void CaptionPrinter::finish(const CaptionLedger& ledger) {
    if (style_ == Style::json) {
        // In JSON style, finishing is one last diff plus the current line, not a flush of
        // unsettled lines.
        emitJson(ledger);
        return;
    }
    if (style_ == Style::terminal) eraseLive();
    printFinished(ledger, true);
}

void CaptionPrinter::write(const std::string& text) {
    if (writeFailed_) return;
    // After the first failed write or flush, every later write is skipped.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) writeFailed_ = true;
}

}  // namespace ondine::cli
