#include "ui/CaptionWordReveal.h"

#include <unicode/uchar.h>
#include <unicode/ubrk.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/Text.h"
#include "ui/BreakIterators.h"

namespace ondine {

namespace {

bool isIdeographOrKana(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) || (c >= 0x3040 && c <= 0x30FF);
}

// Reads the scalar at byte `i` of `text` and moves past it; a malformed
// sequence reads as U+FFFD.
UChar32 nextScalar(std::string_view text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, text.size(), c);
    return c;
}

// Appends the starts of the words after the first in the unspaced run
// [begin, end) of `text`, as byte offsets of `text`.
void appendInnerWordStarts(std::string_view text, std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    std::u16string units;
    std::vector<std::size_t> byteAt;  // byte offset of every UTF-16 unit, and of the end
    for (std::size_t i = begin; i < end;) {
        const std::size_t at = i;
        const UChar32 c = nextScalar(text, i);
        const std::size_t count = static_cast<std::size_t>(U16_LENGTH(c));
        if (count == 2) {
            units.push_back(static_cast<char16_t>(U16_LEAD(c)));
            units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
        byteAt.insert(byteAt.end(), count, at);
    }
    byteAt.push_back(end);
    icu::BreakIterator& words = breaks::words(units);
    bool first = true;
    int32_t previous = words.first();
    for (int32_t b = words.next(); b != icu::BreakIterator::DONE; previous = b, b = words.next()) {
        // Spans of punctuation are not words; they stay with the word before.
        if (words.getRuleStatus() < UBRK_WORD_NONE_LIMIT) continue;
        if (!first) out.push_back(byteAt[static_cast<std::size_t>(previous)]);
        first = false;
    }
}

}  // namespace

std::vector<std::size_t> CaptionWordReveal::wordEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t begin = i;
        std::size_t end = i;
        bool unspaced = false;
        while (i < text.size()) {
            const std::size_t at = i;
            const UChar32 c = nextScalar(text, i);
            if (text::isWhitespace(static_cast<char32_t>(c))) {
                i = at;
                break;
            }
            unspaced = unspaced || isIdeographOrKana(c);
            end = i;
        }
        if (end > begin) {
            if (unspaced) appendInnerWordStarts(text, begin, end, ends);
            ends.push_back(end);
        } else {
            nextScalar(text, i);  // a white-space character between two words
        }
    }
    if (!text.empty() && (ends.empty() || ends.back() != text.size())) ends.push_back(text.size());
    return ends;
}

std::string CaptionWordReveal::startingText(const std::optional<std::string>& previous, std::string_view target) {
    if (target.empty()) return {};
    if (previous && !previous->empty()) {
        const std::string& p = *previous;
        if (target.starts_with(p)) return p;
        if (std::string_view(p).starts_with(target)) return std::string(target);
        // Revised rather than extended: keep showing as many words as before.
        const std::size_t shownWords = wordEnds(p).size();
        const std::vector<std::size_t> ends = wordEnds(target);
        if (shownWords > 0 && shownWords < ends.size()) return std::string(target.substr(0, ends[shownWords - 1]));
        return std::string(target);
    }
    const std::vector<std::size_t> ends = wordEnds(target);
    return std::string(ends.empty() ? target : target.substr(0, ends.front()));
}

std::vector<std::size_t> CaptionWordReveal::steps(std::string_view from, std::string_view to) {
    if (!to.starts_with(from) || from == to) return {};
    // Past as many characters of `to` as `from` has, so that a character
    // completed by the new text (an accent added to a final letter) counts as shown.
    const std::vector<std::size_t> characters = text::graphemeBoundaries(to);
    const std::size_t shown = text::graphemeCount(from);
    const std::size_t q = shown < characters.size() ? characters[shown] : to.size();
    std::vector<std::size_t> all;
    for (std::size_t end : wordEnds(to))
        if (end > q) all.push_back(end);
    if (all.size() <= kMaximumSteps) return all;
    std::vector<std::size_t> kept;
    kept.reserve(kMaximumSteps);
    for (std::size_t i = 0; i < kMaximumSteps; ++i) kept.push_back(all[(all.size() - 1) * i / (kMaximumSteps - 1)]);
    return kept;
}

std::chrono::milliseconds CaptionWordReveal::interval(std::size_t steps) {
    const auto gaps = static_cast<std::chrono::milliseconds::rep>(std::max<std::size_t>(steps, 2) - 1);
    return std::min(kLongestReveal / gaps, kLongestInterval);
}

// Playback

struct CaptionWordReveal::Playback::State {
    bool cancelled = false;
    std::vector<DelayedWork> pending;
};

CaptionWordReveal::Playback& CaptionWordReveal::Playback::operator=(Playback&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void CaptionWordReveal::Playback::cancel() {
    if (!state_) return;
    state_->cancelled = true;
    for (const DelayedWork& work : state_->pending) work.cancel();
    state_->pending.clear();
}

CaptionWordReveal::Playback CaptionWordReveal::play(MainQueue& queue, const std::optional<std::string>& from,
                                                    std::string to, Update update) {
    const std::string start = from && !from->empty() ? startingText(from, to) : std::string();
    const std::vector<std::size_t> positions = steps(start, to);
    const std::chrono::milliseconds every = interval(positions.size());

    Playback playback;
    playback.state_ = std::make_shared<Playback::State>();
    auto show = std::make_shared<const Update>(std::move(update));
    auto target = std::make_shared<const std::string>(std::move(to));
    // The run starts on the queue, like any other main-thread work, so that
    // a caller that changes its mind at once never sees an update.
    queue.post([&queue, state = playback.state_, show, target, positions, every] {
        if (state->cancelled) return;
        if (positions.empty()) {
            (*show)(*target);
            return;
        }
        (*show)(target->substr(0, positions.front()));
        if (state->cancelled) return;
        // Every deadline counts from now, not from the step before it.
        for (std::size_t k = 1; k < positions.size(); ++k) {
            state->pending.push_back(queue.postAfter(every * static_cast<int>(k), [state, show, target, end = positions[k]] {
                if (!state->cancelled) (*show)(target->substr(0, end));
            }));
        }
    });
    return playback;
}

}  // namespace ondine
