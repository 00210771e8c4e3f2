/*
 * Keeps the conversation's lines up to date as recogniser results, English previews and
 * translations arrive. receive builds or replaces the current line, and archives the old one when
 * a new utterance starts. previewEnglish and apply fill in what is shown as that line's
 * translation, and translatedSource_ records which text the shown translation was made for.
 * History lines take only final translations made for their exact text. Timing comes from reported
 * audio ranges held in currentAudioRange_, or else from the clock, and new ranges and new lines
 * are clamped to start after the newest history line.
 */
#include "ledger/CaptionLedger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>
#include <utility>

#include "platform/MainQueue.h"
#include "platform/Text.h"
#include "vocabulary/CaptionText.h"

namespace ondine {

namespace {

// Dropping and compacting the history moves lines; they must move, not copy.
static_assert(std::is_nothrow_move_constructible_v<CaptionLine>);

// A shorter rendering is not worth showing over a longer one when it is less
// than half as long or the longer one already contains it.
bool isWorseThanShown(std::string_view candidate, std::string_view shown) {
    const std::size_t count = text::graphemeCount(candidate);
    const std::size_t shownCount = text::graphemeCount(shown);
    // Only a shorter candidate can be worse. Example: 4 graphemes against 10 shown is worse
    // because 8 < 10; 6 against 10 is worse only when the shown text contains it, ignoring case.
    if (count >= shownCount) return false;
    return 2 * count < shownCount || text::containsIgnoringCase(shown, candidate);
}

}  // namespace

// Converts the duration that monotonicNow returns into seconds, the unit the constructor's clock
// uses.
double CaptionLedger::systemUptimeSeconds() { return std::chrono::duration<double>(monotonicNow()).count(); }

// startTime_ reads the clock through now_, which is declared, and so initialised, before it.
CaptionLedger::CaptionLedger(std::function<double()> now, std::function<Uuid()> newID)
    : now_(std::move(now)), newID_(std::move(newID)), startTime_(now_()) {}

std::vector<CaptionLine> CaptionLedger::lines() const {
    const auto past = history();
    std::vector<CaptionLine> all;
    all.reserve(past.size() + 1);
    all.assign(past.begin(), past.end());
    if (current_) all.push_back(*current_);
    return all;
}

std::optional<CaptionLine> CaptionLedger::caption(const Uuid& id) const {
    if (const CaptionLine* line = lineWithID(id)) return *line;
    return std::nullopt;
}

// Searches the current line first, then the history newest first, so the newest line with a
// repeated id wins.
const CaptionLine* CaptionLedger::lineWithID(const Uuid& id) const {
    if (current_ && current_->id == id) return &*current_;
    const auto past = history();
    for (auto it = past.rbegin(); it != past.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

CaptionLine* CaptionLedger::lineWithID(const Uuid& id) {
    // Reuses the const search; the result points into this ledger's own lines, which the non-const
    // caller may change.
    return const_cast<CaptionLine*>(std::as_const(*this).lineWithID(id));
}

// Unlike lineWithID this skips the current line; it walks back from the newest stored line and
// stops at historyStart_, so dropped lines are never found.
CaptionLine* CaptionLedger::lastHistoryLineWithID(const Uuid& id) {
    for (std::size_t i = storage_.size(); i > historyStart_; --i)
        if (storage_[i - 1].id == id) return &storage_[i - 1];
    return nullptr;
}

std::int64_t CaptionLedger::lastHistoryEnd() const {
    // Zero when the history is empty, so timing then starts from the conversation start.
    return storage_.size() > historyStart_ ? storage_.back().endMilliseconds : 0;
}

void CaptionLedger::appendToHistory(CaptionLine line) {
    storage_.push_back(std::move(line));
    // Each append drops at most one line: with 9,999 lines kept, the 10,000th append moves
    // historyStart_ from 0 to 1.
    if (storage_.size() - historyStart_ > kHistoryLimit) ++historyStart_;
    // Dropped lines wait at the front until enough of them are worth one move
    // of the rest; the storage keeps its capacity, so appends stay cheap.
    if (historyStart_ >= kCompactionThreshold) {
        // After 1,024 drops the first 1,024 elements are erased in one move, and the window starts
        // at index 0 again.
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(historyStart_));
        historyStart_ = 0;
    }
}

void CaptionLedger::beginCapture() {
    // Hand-added and saved-voice participants outlive a run; cluster numbers
    // belong to the run that found them.
    std::vector<ConversationParticipant> kept;
    // While a line is current nothing is kept, so every participant goes.
    if (!current_)
        for (const auto& participant : participants_)
            if (!participant.cluster) kept.push_back(participant);
    std::function<double()> clock = now_;
    std::function<Uuid()> newID = newID_;
    *this = CaptionLedger(std::move(clock), std::move(newID));
    participants_ = std::move(kept);
}

void CaptionLedger::finishCapture() {
    // Nothing changes unless the current line has no original text.
    if (!current_ || !current_->original.empty()) return;
    // An English preview that never got its source text is not a caption.
    if (storage_.size() > historyStart_) {
        // The newest history line leaves the history and becomes current again.
        current_ = std::move(storage_.back());
        storage_.pop_back();
    } else {
        current_.reset();
    }
    currentAudioRange_.reset();
    translatedSource_.reset();
}

void CaptionLedger::archiveCurrent() {
    if (!current_) return;
    CaptionLine line = std::move(*current_);
    current_.reset();
    // previousPreview is cleared before archiving, and a line without original text is discarded
    // instead of archived.
    line.previousPreview.clear();
    if (!line.original.empty()) appendToHistory(std::move(line));
    translatedSource_.reset();
    currentAudioRange_.reset();
}

std::optional<CaptionLine> CaptionLedger::receive(std::string_view text, bool isFinal, CaptionLanguage spoken,
                                                  CaptionLanguage target) {
    return receive(text, isFinal, spoken, target, ReceiveOptions{});
}

std::optional<CaptionLine> CaptionLedger::receive(std::string_view text, bool isFinal, CaptionLanguage spoken,
                                                  CaptionLanguage target, const ReceiveOptions& options) {
    std::string trimmedText = text::trimmed(text);
    if (trimmedText.empty()) return std::nullopt;

    if (current_) {
        // With an utterance id, any other id starts a new line; without one, a final current line
        // is closed by the next result.
        const bool newUtterance =
            options.utteranceID ? *options.utteranceID != current_->id : current_->isFinal;
        if (newUtterance) archiveCurrent();
    }
    // The line this result replaces, when it continues the same utterance.
    const std::optional<CaptionLine> previous = std::exchange(current_, std::nullopt);

    // The caller's sourceMatchesTarget wins; otherwise the text counts as already in the target
    // language when both languages are equal or the caller recognised it as such.
    const bool matchesTarget = options.sourceMatchesTarget.value_or(spoken == target || options.recognizedTarget);
    const std::string targetTitle = target.title();
    // A reported sourceLabel wins; otherwise the target title is used when the text matches the
    // target, else the spoken language's title.
    const std::string label = options.sourceLabel ? *options.sourceLabel : (matchesTarget ? targetTitle : spoken.title());

    // A translation of the text so far stays on screen while the text grows.
    std::optional<std::string> carried;
    // The previous translation is carried over only while translatedSource_ is a source prefix of
    // the new text and the spoken label is unchanged.
    if (translatedSource_ && previous && previous->spokenLabel == label && CaptionText::isSourcePrefix(*translatedSource_, trimmedText))
        carried = previous->translated;
    // translatedSource_ is kept only alongside a carried translation on a line that still needs
    // translating.
    if (!carried || matchesTarget) translatedSource_.reset();

    const std::int64_t lastEnd = lastHistoryEnd();
    if (options.audioRange) {
        const AudioRange& reported = *options.audioRange;
        AudioRange range;
        // Example: a newest history line ending at 5000 and a first report of {4800, 4900} give
        // {5000, 5001}; the range starts after the history and lasts at least one millisecond.
        if (!currentAudioRange_) {
            range.lowerBound = std::max(lastEnd, reported.lowerBound);
            range.upperBound = std::max(reported.upperBound, range.lowerBound + 1);
        } else {
            // Later reports only widen the range: the lower bound stays where it was, and the
            // upper bound never shrinks.
            range.lowerBound = std::max(lastEnd, currentAudioRange_->lowerBound);
            range.upperBound = std::max({currentAudioRange_->upperBound, range.lowerBound + 1, reported.upperBound});
        }
        currentAudioRange_ = range;
    }

    std::int64_t start = 0;
    std::int64_t end = 0;
    // A range from an earlier report keeps being used even when this result reports none.
    if (currentAudioRange_) {
        start = currentAudioRange_->lowerBound;
        end = currentAudioRange_->upperBound;
    } else {
        // std::llround rounds halves away from zero.
        const std::int64_t t = std::max<std::int64_t>(std::llround((now_() - startTime_) * 1000.0), lastEnd);
        if (previous)
            start = previous->startMilliseconds;
        else
            start = isFinal ? std::max(t - 1000, lastEnd) : t;
        // Taking the largest of the previous end, start + 1 and t keeps the line non-empty and
        // never shrinks it.
        end = std::max({previous ? previous->endMilliseconds : std::int64_t{0}, start + 1, t});
    }

    CaptionLine line;
    // The id comes from the options, else from the replaced line, else from newID_, so the partial
    // results of one utterance share one id.
    line.id = options.utteranceID ? *options.utteranceID : (previous ? previous->id : newID_());
    // Text already in the target language is its own translation; otherwise the line gets the
    // carried translation or nothing.
    line.translated = matchesTarget ? trimmedText : carried.value_or(std::string());
    line.spokenLabel = label;
    line.targetLabel = targetTitle;
    line.sourceMatchesTarget = matchesTarget;
    line.isFinal = isFinal;
    line.translationFinal = matchesTarget && isFinal;
    const bool sameLabels = previous && previous->spokenLabel == label && previous->targetLabel == targetTitle;
    // A recorded translation failure survives only a repeat of the same source text under the same
    // labels.
    if (!matchesTarget && sameLabels && previous->original == trimmedText) line.translationIssue = previous->translationIssue;
    line.startMilliseconds = start;
    line.endMilliseconds = end;
    // Speaker choices made on earlier versions of the phrase carry over.
    if (previous) {
        line.speaker = previous->speaker;
        line.speakerSetManually = previous->speakerSetManually;
    }
    // The replaced line's shown translation stays as a preview until a newer one arrives.
    if (!matchesTarget && sameLabels) line.previousPreview = previous->displayTranslation();
    line.original = std::move(trimmedText);

    current_ = std::move(line);
    // Returns a copy of the new current line.
    return current_;
}

void CaptionLedger::previewEnglish(std::string_view english, const Uuid& id, const std::string& sourceLabel,
                                   AudioRange audioRange) {
    const std::string preview = text::trimmed(english);
    if (preview.empty()) return;

    // A preview for another utterance archives the current line and opens a line with no original
    // text. Its timing is the reported range, clamped to start after the newest history line.
    if (!current_ || current_->id != id) {
        archiveCurrent();
        const std::int64_t start = std::max(audioRange.lowerBound, lastHistoryEnd());
        const std::int64_t end = std::max(audioRange.upperBound, start + 1);
        currentAudioRange_ = AudioRange{start, end};
        CaptionLine line;
        line.id = id;
        line.spokenLabel = sourceLabel;
        line.targetLabel = CaptionLanguage(CaptionLanguage::english).title();
        line.startMilliseconds = start;
        line.endMilliseconds = end;
        current_ = std::move(line);
    }

    CaptionLine& line = *current_;
    // A final translation, a preview worse than what is shown, or a preview that only repeats the
    // source leaves the line unchanged.
    if (line.translationFinal) return;
    if (isWorseThanShown(preview, line.displayTranslation())) return;
    if (CaptionText::normalized(preview) == CaptionText::normalized(line.original)) return;
    line.spokenLabel = sourceLabel;
    // The preview replaces any translation: clearing translated and translatedSource_ makes the
    // preview the displayed translation.
    translatedSource_.reset();
    line.translated.clear();
    line.previousPreview = preview;
}

void CaptionLedger::apply(std::string_view translation, std::string_view original, const Uuid& id, bool isDraft) {
    std::string result = text::trimmed(translation);
    if (result.empty()) return;
    // A "translation" that only repeats its source adds nothing.
    if (CaptionText::normalized(result) == CaptionText::normalized(original)) return;

    if (current_ && current_->id == id) {
        CaptionLine& line = *current_;
        // Lines already in the target language, or with a final translation, take nothing more.
        if (line.sourceMatchesTarget || line.translationFinal) return;
        if (original != line.original) {
            // Made for an older text: still worth showing while the text only
            // grew past it, unless something newer is already shown.
            if (line.isFinal || !CaptionText::isSourcePrefix(original, line.original)) return;
            // Rejected when translatedSource_ is a longer text that starts with this original,
            // which means a translation of newer text is already shown.
            if (translatedSource_ && *translatedSource_ != original && CaptionText::isSourcePrefix(original, *translatedSource_))
                return;
        }
        // Only drafts are checked against what is shown; a non-draft result is applied even when
        // it is shorter.
        if (isDraft && isWorseThanShown(result, line.displayTranslation())) return;
        translatedSource_ = std::string(original);
        line.previousPreview.clear();
        line.translated = std::move(result);
        // The translation is final only for a non-draft made for exactly the line's text once that
        // text is final. A final translation clears the failure message.
        line.translationFinal = !isDraft && original == line.original && line.isFinal;
        if (line.translationFinal) line.translationIssue.reset();
        return;
    }

    // A history line takes only a non-draft made for its exact text, and that translation is final
    // when the line is.
    CaptionLine* line = lastHistoryLineWithID(id);
    if (!line || isDraft) return;
    if (line->original != original || line->sourceMatchesTarget || line->translationFinal) return;
    line->previousPreview.clear();
    line->translated = std::move(result);
    line->translationFinal = line->isFinal;
    line->translationIssue.reset();
}

void CaptionLedger::recordTranslationFailure(const std::string& message, std::string_view original, const Uuid& id) {
    // Records the message only on a final line whose exact text failed and that has no final
    // translation; the line may be the current one or any history line.
    CaptionLine* line = lineWithID(id);
    if (!line || !line->isFinal || line->original != original || line->sourceMatchesTarget || line->translationFinal)
        return;
    line->translationIssue = message;
}

}  // namespace ondine
